// SPDX-License-Identifier: GPL-3.0-or-later
// A steerable radio-telescope dish standing in green rolling hills.
//
// The scene is made to look like a daylight photograph: sun with soft
// shadows, sky light from radiosity, haze toward the horizon, drifting
// clouds, textured meadows and real blades of grass in the foreground.
// Units are metres; +y is up and the telescope stands at the origin.  No
// include files are used, so the scene renders with a bare POV-Ray 3.7
// installation.  Declare=Draft=1 on the command line gives a quick preview
// without radiosity.

#version 3.7;

#ifndef (Draft) #declare Draft = 0; #end

#default { finish { ambient (Draft ? 0.3 : 0) } }

global_settings {
  assumed_gamma 1.0
  max_trace_level 8
  #if (!Draft)
  radiosity {
    pretrace_start 0.08
    pretrace_end   0.04
    always_sample off
    count 30
    nearest_count 3
    error_bound 1.6
    recursion_limit 1
    low_error_factor 0.5
    gray_threshold 0.0
    minimum_reuse 0.015
    brightness 1.0
    adc_bailout 0.01
  }
  #end
}

// ---------------------------------------------------------------------------
// Pattern functions used for the terrain
// ---------------------------------------------------------------------------

#declare FBumps    = function { pattern { bumps } }
#declare FWrinkles = function { pattern { wrinkles } }

#declare Smooth = function(Val, Lo, Hi) {
  select(Val - Lo, 0,
    select(Val - Hi, 3 * pow((Val - Lo) / (Hi - Lo), 2) - 2 * pow((Val - Lo) / (Hi - Lo), 3), 1))
}

// Height of the land in metres.  The ground is flat where the telescope
// stands, rolls gently around it and rises into higher hills far away.
#declare Land = function(x, z) {
  Smooth(sqrt(x * x + z * z), 25, 130) *
    ( 10 * (FBumps(x / 210, 4.1, z / 210) - 0.5)
    +  5 * (FBumps(x / 60, 9.7, z / 60) - 0.5) )
  + Smooth(sqrt(x * x + z * z), 140, 520) *
    ( 70 * (FBumps(x / 380, 0.3, z / 380) - 0.5)
    + 22 * (FBumps(x / 130, 4.1, z / 130) - 0.5) )
  + Smooth(z, 250, 1300) * 110 * (0.55 + 1.2 * (FWrinkles(x / 650, 5.5, z / 650) - 0.5))
  + 200 * Smooth(sqrt(x * x + z * z), 1500, 4000) * (0.3 + FWrinkles(x / 1100, 2.2, z / 1100))
  + 0.35 * Smooth(sqrt(x * x + z * z), 16, 40) * (FBumps(x / 9, 1.3, z / 9) - 0.5)
}

#declare LandSize = 9000;
#declare LandLow  = -80;
#declare LandSpan = 480;

#declare Terrain = height_field {
  function 1800, 1800 {
    (Land(x * LandSize - LandSize / 2, (1 - y) * LandSize - LandSize / 2) - LandLow) / LandSpan
  }
  smooth
  scale <LandSize, LandSpan, LandSize>
  translate <-LandSize / 2, LandLow, -LandSize / 2>
}

// Height of the ground under a point, found by tracing down onto the land.
#macro GroundAt(X, Z)
  #local P = trace(Terrain, <X, 1000, Z>, -y);
  P.y
#end

// ---------------------------------------------------------------------------
// Camera, sun and sky
// ---------------------------------------------------------------------------

#declare CamX = -24;
#declare CamZ = -64;
#declare CamPos = <CamX, GroundAt(CamX, CamZ) + 1.6, CamZ>;

camera {
  location CamPos
  right x * image_width / image_height
  up y
  angle 54
  look_at <-1.5, 12.5, 0>
}

// The sun: 46 degrees high, behind the photographer's left shoulder.
light_source {
  <-1, 0, 0> * 100000
  color srgb <1.0, 0.96, 0.88> * 1.55
  area_light x * 1800, y * 1800, 5, 5
  adaptive 1
  jitter
  circular
  orient
  rotate <0, 0, -46>
  rotate <0, -58, 0>
}

sky_sphere {
  pigment {
    gradient y
    color_map {
      [0.00 color srgb <0.80, 0.86, 0.93>]
      [0.06 color srgb <0.66, 0.77, 0.90>]
      [0.25 color srgb <0.43, 0.60, 0.85>]
      [0.60 color srgb <0.27, 0.46, 0.78>]
      [1.00 color srgb <0.20, 0.38, 0.72>]
    }
  }
  emission 1
}

// Soft cumulus clouds on a high layer; they fade into the haze far away.
plane {
  y, 1400
  hollow
  no_shadow
  texture {
    pigment {
      wrinkles
      turbulence 0.65
      octaves 6
      lambda 2.2
      omega 0.55
      color_map {
        [0.00 color rgbt <1, 1, 1, 1>]
        [0.50 color rgbt <1, 1, 1, 1>]
        [0.60 color srgbt <0.96, 0.97, 1.0, 0.65>]
        [0.72 color srgbt <0.97, 0.97, 0.98, 0.15>]
        [1.00 color srgbt <1.0, 1.0, 1.0, 0.0>]
      }
      scale <1300, 600, 900>
      translate <300, 0, 2000>
    }
    finish { emission 0.55 diffuse 0.55 }
  }
}

// Haze that lies in the valleys and thins with height.
fog {
  fog_type 2
  distance 2600
  color srgb <0.80, 0.86, 0.93>
  fog_offset 20
  fog_alt 320
  turbulence 0.1
}

// ---------------------------------------------------------------------------
// The land
// ---------------------------------------------------------------------------

// Grass: fine blades of light and dark green, patches of lusher and drier
// growth, and fields that were cut at different times.
#macro GrassTone(Dark, Mid, Light)
  pigment {
    granite
    turbulence 0.35
    color_map {
      [0.00 color srgb Dark]
      [0.40 color srgb Mid]
      [0.75 color srgb (Mid + Light) / 2]
      [1.00 color srgb Light]
    }
    scale <0.05, 0.3, 0.05>
  }
#end

#declare GrassLush  = GrassTone(<0.10, 0.18, 0.05>, <0.18, 0.30, 0.08>, <0.27, 0.39, 0.12>)
#declare GrassFresh = GrassTone(<0.14, 0.24, 0.07>, <0.24, 0.36, 0.11>, <0.35, 0.45, 0.16>)
#declare GrassDry   = GrassTone(<0.22, 0.26, 0.10>, <0.35, 0.39, 0.17>, <0.49, 0.50, 0.27>)

// Tufts and clumps a hand's breadth to a metre across.
#macro Clumps(A, B)
  granite
  turbulence 0.5
  pigment_map {
    [0.00 A]
    [0.45 A]
    [0.75 B]
    [1.00 B]
  }
  scale 1.1
#end

#declare Meadow = pigment {
  bozo
  turbulence 0.7
  octaves 5
  pigment_map {
    [0.00 Clumps(GrassLush, GrassFresh)]
    [0.45 Clumps(GrassFresh, GrassLush)]
    [0.75 Clumps(GrassFresh, GrassDry)]
    [1.00 Clumps(GrassDry, GrassFresh)]
  }
  scale 5
}

#declare MeadowDry = pigment {
  bozo
  turbulence 0.7
  pigment_map {
    [0.00 Clumps(GrassFresh, GrassDry)]
    [0.50 Clumps(GrassDry, GrassFresh)]
    [1.00 GrassDry]
  }
  scale 6
}

#declare MeadowLush = pigment {
  bozo
  turbulence 0.7
  pigment_map {
    [0.00 Clumps(GrassLush, GrassFresh)]
    [0.60 GrassLush]
    [1.00 Clumps(GrassFresh, GrassLush)]
  }
  scale 6
}

#declare Fields = pigment {
  cells
  turbulence 0.12
  pigment_map {
    [0.00 Meadow]
    [0.40 Meadow]
    [0.40 MeadowLush]
    [0.70 MeadowLush]
    [0.70 MeadowDry]
    [1.00 MeadowDry]
  }
  scale <300, 1000, 230>
  rotate y * 24
  translate <90, 0, 140>
}

// Near the camera the grass is longer and its shadowed depths show, so the
// land there is a deeper green; it blends into the sunlit fields beyond.
#declare NearFields = pigment {
  average
  pigment_map {
    [3 Fields]
    [1 color srgb <0.10, 0.17, 0.04>]
  }
}

#declare LandTexture = texture {
  pigment {
    function { min(1, max(0, (sqrt(pow(x - CamX, 2) + pow(z - CamZ, 2)) - 45) / 110)) }
    pigment_map {
      [0.0 NearFields]
      [1.0
        bozo
        turbulence 0.5
        pigment_map {
          [0.0 Fields]
          [0.7 Fields]
          [1.0 MeadowLush]
        }
        scale 60
      ]
    }
  }
  normal {
    average
    normal_map {
      [1 granite 0.7 scale <0.04, 0.3, 0.04>]
      [1 bumps 0.45 scale 0.6]
      [1 bumps 0.5 scale 3]
    }
  }
  finish { diffuse 0.85 phong 0.03 phong_size 7 }
}

// Gravel apron around the base of the tower and a service track.
#declare Gravel = texture {
  pigment {
    granite
    color_map {
      [0.0 color srgb <0.60, 0.58, 0.54>]
      [0.5 color srgb <0.70, 0.68, 0.63>]
      [1.0 color srgb <0.52, 0.50, 0.46>]
    }
    scale 0.3
  }
  normal { granite 0.4 scale 0.1 }
  finish { diffuse 0.8 }
}

// Distance from the service track, which leaves the apron through the gate
// in the fence and winds away across the field in front.
#declare TrackDist = function(x, z) {
  select(z + 4, 0.944 * abs(x - 8 - 0.35 * (z + 4) - 3 * sin(z / 20)), 99)
}

#declare TrackEdge = texture {
  pigment {
    granite
    color_map {
      [0.0 color srgb <0.40, 0.40, 0.25>]
      [1.0 color srgb <0.55, 0.53, 0.40>]
    }
    scale 0.2
  }
  normal { granite 0.5 scale 0.1 }
  finish { diffuse 0.8 }
}

object {
  Terrain
  texture {
    function { min(1, TrackDist(x, z) / 4 * select(sqrt(x * x + z * z) - 13.5, 0, 1)) }
    turbulence 0.015
    texture_map {
      [0.00 Gravel]
      [0.34 Gravel]
      [0.42 TrackEdge]
      [0.52 LandTexture]
      [1.00 LandTexture]
    }
  }
}

cylinder { <0, -0.5, 0>, <0, 0.05, 0>, 13.5 texture { Gravel } }

// ---------------------------------------------------------------------------
// Blades of grass in the foreground
// ---------------------------------------------------------------------------

#declare GrassSeed = seed(73);

#macro BladeTexture(Dry)
  texture {
    pigment {
      gradient y
      color_map {
        [0.00 color srgb <0.10, 0.16, 0.05>]
        [0.40 color srgb <0.22, 0.33, 0.09> * (1 - Dry) + <0.34, 0.36, 0.14> * Dry]
        [1.00 color srgb <0.40, 0.47, 0.17> * (1 - Dry) + <0.55, 0.53, 0.30> * Dry]
      }
      scale 0.22
    }
    finish { diffuse 0.75, 0.25 phong 0.08 phong_size 20 }
  }
#end

// One tuft: a few dozen tapering, gently bent blades.
#macro GrassTuft(Blades, Dry)
  mesh {
    #local K = 0;
    #while (K < Blades)
      #local BA = rand(GrassSeed) * 2 * pi;
      #local BR = 0.22 * sqrt(rand(GrassSeed));
      #local Base = <BR * cos(BA), -0.02, BR * sin(BA)>;
      #local Dir = rand(GrassSeed) * 2 * pi;
      #local Lean = 0.15 + 0.5 * rand(GrassSeed);
      #local Len = 0.05 + 0.17 * pow(rand(GrassSeed), 1.5);
      #local W = 0.0025 + 0.002 * rand(GrassSeed);
      #local Side = <-sin(Dir), 0, cos(Dir)> * W;
      #local N = 4;
      #local J = 0;
      #while (J < N)
        #local T0 = J / N;
        #local T1 = (J + 1) / N;
        #local Q0 = Base + Len * <cos(Dir) * Lean * T0 * T0, T0, sin(Dir) * Lean * T0 * T0>;
        #local Q1 = Base + Len * <cos(Dir) * Lean * T1 * T1, T1, sin(Dir) * Lean * T1 * T1>;
        #local S0 = Side * (1 - T0);
        #local S1 = Side * (1 - T1) + Side * 0.05;
        triangle { Q0 - S0, Q0 + S0, Q1 + S1 }
        triangle { Q0 - S0, Q1 + S1, Q1 - S1 }
        #local J = J + 1;
      #end
      #local K = K + 1;
    #end
    BladeTexture(Dry)
    radiosity { importance 0.2 }
  }
#end

#declare Tufts = array[6]
#for (I, 0, 5)
  #declare Tufts[I] = GrassTuft(70, (I = 5 ? 0.6 : I * 0.08))
#end

#declare LookDir = vnormalize(<-1.5 - CamX, 0, 0 - CamZ>);
#declare LookAng = atan2(LookDir.z, LookDir.x);

union {
  #for (I, 0, 9999)
    #local D = sqrt(rand(GrassSeed) * (36 * 36 - 5 * 5) + 5 * 5);
    #local A = LookAng + radians(64) * (rand(GrassSeed) - 0.5);
    #local PX = CamX + D * cos(A);
    #local PZ = CamZ + D * sin(A);
    #if (TrackDist(PX, PZ) > 2.2 & rand(GrassSeed) < (36 - D) / 22)
      object {
        Tufts[mod(I, 6)]
        scale 0.8 + 0.5 * rand(GrassSeed)
        rotate y * 360 * rand(GrassSeed)
        translate <PX, GroundAt(PX, PZ), PZ>
      }
    #end
  #end
}

// ---------------------------------------------------------------------------
// Trees and bushes
// ---------------------------------------------------------------------------

// Foliage in world units: clumps of leaves about half a metre across.
#declare Leaves = texture {
  pigment {
    granite
    turbulence 0.4
    color_map {
      [0.00 color srgb <0.08, 0.14, 0.05>]
      [0.35 color srgb <0.15, 0.23, 0.08>]
      [0.70 color srgb <0.22, 0.31, 0.11>]
      [1.00 color srgb <0.33, 0.40, 0.16>]
    }
    scale 0.9
  }
  normal {
    average
    normal_map {
      [1 granite 1.6 scale 0.35]
      [1 wrinkles 1.0 scale 1.2]
    }
  }
  finish { diffuse 0.8 phong 0.05 phong_size 10 }
}

#declare Bark = texture {
  pigment { color srgb <0.22, 0.18, 0.15> }
  finish { diffuse 0.7 }
}

#declare TreeSeed = seed(1679);

// A broad-leaved tree of the given height: a short trunk and an irregular
// crown built from many overlapping clumps of leaves.
#macro Tree(X, Z, Size)
  #local Y = GroundAt(X, Z);
  #local Tint = 0.85 + 0.3 * rand(TreeSeed);
  union {
    cylinder { <0, -0.5, 0>, <0, 0.55, 0>, 0.04 texture { Bark } }
    cylinder { <0, 0.3, 0>, <0.12, 0.6, 0.05>, 0.02 texture { Bark } }
    cylinder { <0, 0.3, 0>, <-0.1, 0.62, -0.06>, 0.02 texture { Bark } }
    blob {
      threshold 0.5
      #local K = 0;
      #while (K < 16)
        #local A = rand(TreeSeed) * 360;
        #local R = 0.05 + 0.38 * sqrt(rand(TreeSeed));
        #local H = 0.5 + 0.45 * rand(TreeSeed) - 0.25 * R;
        sphere { <R * cos(radians(A)), H, R * sin(radians(A))>, 0.36 + 0.16 * rand(TreeSeed), 1 }
        #local K = K + 1;
      #end
      scale <1, 0.85 + 0.35 * rand(TreeSeed), 1>
    }
    scale Size
    rotate y * rand(TreeSeed) * 360
    translate <X, Y, Z>
    texture {
      Leaves
      pigment {
        granite
        turbulence 0.4
        color_map {
          [0.00 color srgb <0.08, 0.14, 0.05> * Tint]
          [0.35 color srgb <0.15, 0.23, 0.08> * Tint]
          [0.70 color srgb <0.22, 0.31, 0.11> * Tint]
          [1.00 color srgb <0.33, 0.40, 0.16> * Tint]
        }
        scale 0.9
      }
      translate <X, 0, Z>
    }
  }
#end

// Hedgerows and tree lines across the fields.
#macro TreeLine(X0, Z0, X1, Z1, Count, Size)
  #local K = 0;
  #while (K < Count)
    #local T = (K + 0.5 * rand(TreeSeed)) / Count;
    #local PX = X0 + (X1 - X0) * T + 6 * (rand(TreeSeed) - 0.5);
    #local PZ = Z0 + (Z1 - Z0) * T + 6 * (rand(TreeSeed) - 0.5);
    Tree(PX, PZ, Size * (0.7 + 0.6 * rand(TreeSeed)))
    #local K = K + 1;
  #end
#end

TreeLine(-700, 420, -120, 330, 60, 11)
TreeLine(-120, 330,  260, 520, 44, 11)
TreeLine( 140, 260,  700, 180, 50, 12)
TreeLine(-900, 900, -300, 1150, 40, 14)
TreeLine( 300, 900, 1100, 800, 45, 14)
TreeLine(-380, 160, -330, 600, 36, 10)

// Small copses.
#macro Copse(X, Z, Radius, Count, Size)
  #local K = 0;
  #while (K < Count)
    #local A = rand(TreeSeed) * 2 * pi;
    #local R = Radius * sqrt(rand(TreeSeed));
    Tree(X + R * cos(A), Z + R * sin(A), Size * (0.7 + 0.6 * rand(TreeSeed)))
    #local K = K + 1;
  #end
#end

Copse(-260, 240, 35, 30, 12)
Copse( 420, 420, 50, 40, 13)
Copse(-620, 700, 80, 50, 15)
Copse(  60, 760, 60, 40, 14)

// A few bushes near the telescope.
Tree(-46, 18, 4.5)
Tree(-50, 24, 3.8)
Tree(-42, 27, 5.2)
Tree( 38, 30, 4.0)
Tree( 44, 25, 3.2)

// ---------------------------------------------------------------------------
// The radio telescope
// ---------------------------------------------------------------------------

#declare DishWhite = texture {
  pigment { color srgb <0.90, 0.91, 0.90> }
  normal { bumps 0.02 scale 0.5 }
  finish { diffuse 0.78 phong 0.12 phong_size 25 }
}

// Panel joints on the reflector: radial seams and concentric rings.
#declare PanelSeams = texture {
  pigment {
    radial
    frequency 48
    color_map {
      [0.000 color srgbt <0.55, 0.56, 0.56, 0.2>]
      [0.030 color srgbt <0.55, 0.56, 0.56, 0.2>]
      [0.030 color rgbt 1]
      [1.000 color rgbt 1]
    }
  }
  finish { diffuse 0.78 }
}

#declare PanelRings = texture {
  pigment {
    onion
    color_map {
      [0.000 color srgbt <0.55, 0.56, 0.56, 0.2>]
      [0.025 color srgbt <0.55, 0.56, 0.56, 0.2>]
      [0.025 color rgbt 1]
      [1.000 color rgbt 1]
    }
    scale 2.05
  }
  finish { diffuse 0.78 }
}

#declare SteelPaint = texture {
  pigment { color srgb <0.84, 0.85, 0.84> }
  normal { bumps 0.03 scale 0.3 }
  finish { diffuse 0.75 phong 0.15 phong_size 33 }
}

#declare DarkSteel = texture {
  pigment { color srgb <0.30, 0.31, 0.32> }
  finish { diffuse 0.7 phong 0.2 phong_size 50 }
}

#declare Concrete = texture {
  pigment {
    bozo
    turbulence 0.3
    pigment_map {
      [0.0 granite
           color_map {
             [0.0 color srgb <0.66, 0.65, 0.62>]
             [0.6 color srgb <0.74, 0.73, 0.70>]
             [1.0 color srgb <0.58, 0.57, 0.54>]
           }
           scale 0.8]
      [0.7 granite
           color_map {
             [0.0 color srgb <0.63, 0.62, 0.59>]
             [1.0 color srgb <0.70, 0.69, 0.66>]
           }
           scale 0.8]
      [1.0 color srgb <0.50, 0.50, 0.48>]
    }
    scale <0.35, 3.5, 0.35>
  }
  normal { granite 0.15 scale 0.2 }
  finish { diffuse 0.8 }
}

// Dish geometry: paraboloid y = VertexY + r^2 / (4 F), aperture 2 * DishR.
#declare DishR   = 12.5;
#declare DishF   = 10.0;
#declare VertexY = 2.6;
#declare Shell   = 0.18;
#declare DishY = function(r) { VertexY + r * r / (4 * DishF) }

#declare Reflector = lathe {
  linear_spline
  2 * 31
  #for (I, 0, 30)
    #local RR = DishR * I / 30;
    <max(RR, 0.001), DishY(RR)>
  #end
  #for (I, 30, 0, -1)
    #local RR = DishR * I / 30;
    <max(RR, 0.001), DishY(RR) - Shell>
  #end
  sturm
}

#declare RimY = DishY(DishR);
#declare FocusY = VertexY + DishF;

#macro Beam(A, B, Rad)
  cylinder { A, B, Rad }
#end

// Back structure: radial trusses behind the reflector and a central hub.
#declare BackStructure = union {
  cone { <0, -1.2, 0>, 3.2, <0, VertexY - 0.1, 0>, 5.2 }
  #for (I, 0, 23)
    #local A = radians(I * 15);
    #local D = <cos(A), 0, sin(A)>;
    #local P1 = D * 5.0 + y * (VertexY - 0.2);
    #local P2 = D * DishR * 0.98 + y * (DishY(DishR * 0.98) - Shell - 0.05);
    #local P3 = D * 3.2 + y * (-1.1);
    #local PM = D * DishR * 0.6 + y * (DishY(DishR * 0.6) - Shell - 0.05);
    Beam(P1, P2, 0.12)
    Beam(P3, PM, 0.09)
    Beam(P3, P2, 0.08)
  #end
  #for (K, 1, 2)
    #local RK = DishR * (0.45 + 0.25 * K);
    torus { RK, 0.08 translate y * (DishY(RK) - Shell - 0.1) }
  #end
  texture { SteelPaint }
}

// Feed support: four legs from the reflector up to the receiver cabin.
#declare FeedSupport = union {
  #for (I, 0, 3)
    #local A = radians(45 + I * 90);
    #local D = <cos(A), 0, sin(A)>;
    #local Foot = D * (DishR * 0.82) + y * DishY(DishR * 0.82);
    #local Head = D * 0.75 + y * (FocusY - 0.6);
    Beam(Foot, Head, 0.17)
    // stays between neighbouring legs
    #local A2 = radians(45 + (I + 1) * 90);
    #local D2 = <cos(A2), 0, sin(A2)>;
    #local Mid1 = Foot + (Head - Foot) * 0.55;
    #local Foot2 = D2 * (DishR * 0.82) + y * DishY(DishR * 0.82);
    #local Head2 = D2 * 0.75 + y * (FocusY - 0.6);
    #local Mid2 = Foot2 + (Head2 - Foot2) * 0.55;
    Beam(Mid1, Mid2, 0.05)
  #end
  // receiver cabin and feed horn
  cylinder { <0, FocusY - 0.9, 0>, <0, FocusY + 1.1, 0>, 1.05 }
  cone { <0, FocusY - 0.9, 0>, 0.75, <0, FocusY - 1.7, 0>, 0.45 }
  cylinder { <0, FocusY + 1.1, 0>, <0, FocusY + 1.25, 0>, 1.15 }
  cylinder { <0.5, FocusY + 1.25, 0.3>, <0.5, FocusY + 2.6, 0.3>, 0.03 }   // lightning rod
  sphere { <-0.4, FocusY + 1.35, -0.4>, 0.12
           texture { pigment { color srgb <0.8, 0.1, 0.08> } finish { emission 0.4 diffuse 0.6 } } }
  texture { SteelPaint }
}

#declare Dish = union {
  object { Reflector texture { DishWhite } texture { PanelSeams } texture { PanelRings } }
  torus { DishR, 0.14 translate y * (RimY - 0.07) texture { SteelPaint } }
  object { BackStructure }
  object { FeedSupport }
  // elevation shaft and bearings
  cylinder { <-5.6, 0, 0>, <5.6, 0, 0>, 0.55 texture { DarkSteel } }
  // counterweight below the elevation axis
  box { <-2.6, -5.2, -1.8>, <2.6, -2.8, 1.8> texture { SteelPaint } }
  box { <-1.2, -3.0, -0.8>, <1.2, -0.6, 0.8> texture { SteelPaint } }
}

#declare AxisY     = 17.0;
#declare Elevation = 40;
#declare Azimuth   = 28;

// One side of the alidade: two trussed frames tapering up to an elevation
// bearing, joined by cross members.
#macro YokeArm(S)
  #local Lo = 10.8;
  #local Hi = AxisY - 0.9;
  #local N  = 5;
  union {
    #for (Side, 0, 1)
      #local X = S * (4.35 + 1.3 * Side);
      #local F0 = <X, Lo, -3.6>;
      #local F1 = <X, Hi, -1.1>;
      #local B0 = <X, Lo, 3.6>;
      #local B1 = <X, Hi, 1.1>;
      cylinder { F0, F1, 0.26 }
      cylinder { B0, B1, 0.26 }
      #for (K, 0, N - 1)
        #local T0 = K / N;
        #local T1 = (K + 1) / N;
        #local FA = F0 + (F1 - F0) * T0;
        #local FB = F0 + (F1 - F0) * T1;
        #local BA = B0 + (B1 - B0) * T0;
        #local BB = B0 + (B1 - B0) * T1;
        cylinder { FA, BA, 0.13 }
        #if (mod(K, 2) = 0)
          cylinder { FA, BB, 0.1 }
        #else
          cylinder { BA, FB, 0.1 }
        #end
      #end
    #end
    #for (K, 0, N)
      #local T = K / N;
      #local Y = Lo + (Hi - Lo) * T;
      #local Z = 3.6 + (1.1 - 3.6) * T;
      cylinder { <S * 4.35, Y, -Z>, <S * 5.65, Y, -Z>, 0.12 }
      cylinder { <S * 4.35, Y,  Z>, <S * 5.65, Y,  Z>, 0.12 }
    #end
    // bearing block at the top of the arm
    box { <S * 4.1, Hi - 0.3, -1.5>, <S * 5.9, AxisY + 0.9, 1.5> }
  }
#end

#declare ElevationGear = intersection {
  cylinder { <-0.18, 0, 0>, <0.18, 0, 0>, 5.0 }
  plane { y, -0.4 }
  texture { DarkSteel }
}

#declare Telescope = union {
  // concrete tower with a plinth, a door, a few small windows and a cable duct
  cylinder { <0, -1, 0>, <0, 9.6, 0>, 4.1 texture { Concrete } }
  cylinder { <0, -1, 0>, <0, 0.5, 0>, 4.6 texture { Concrete } }
  cylinder { <0, 9.1, 0>, <0, 9.6, 0>, 4.3 texture { Concrete } }
  union {
    box { <-0.75, 0.5, -4.25>, <0.75, 2.7, -3.9> }                   // door
    box { <-0.5, 5.0, -4.2>, <0.5, 5.8, -3.9> }                      // windows
    box { <-0.5, 5.0, -4.2>, <0.5, 5.8, -3.9> rotate y * 70 }
    box { <-0.5, 5.0, -4.2>, <0.5, 5.8, -3.9> rotate y * -80 }
    texture { DarkSteel }
  }
  union {
    cylinder { <-0.15, 0.5, -4.22>, <-0.15, 9.1, -4.22>, 0.09 }
    cylinder { < 0.15, 0.5, -4.22>, < 0.15, 9.1, -4.22>, 0.09 }
    #for (K, 0, 5)
      box { <-0.3, 0.8 + K * 1.6, -4.3>, <0.3, 0.9 + K * 1.6, -4.08> }
    #end
    rotate y * 40
    texture { DarkSteel }
  }
  // azimuth bearing and turntable
  cylinder { <0, 9.6, 0>, <0, 10.05, 0>, 4.5 texture { DarkSteel } }
  union {
    cylinder { <0, 10.05, 0>, <0, 10.5, 0>, 4.9 }
    // alidade platform with an equipment room and a railing
    box { <-6.0, 10.4, -3.9>, <6.0, 10.8, 3.9> }
    box { <-3.4, 10.8, 1.4>, <3.4, 13.2, 3.8> }
    YokeArm(-1)
    YokeArm(1)
    #for (I, 0, 16)
      #local XX = -5.9 + I * 11.8 / 16;
      cylinder { <XX, 10.8, -3.8>, <XX, 11.9, -3.8>, 0.04 }
    #end
    cylinder { <-5.9, 11.9, -3.8>, <5.9, 11.9, -3.8>, 0.05 }
    cylinder { <-5.9, 11.35, -3.8>, <5.9, 11.35, -3.8>, 0.03 }
    texture { SteelPaint }
  }
  box { <-2.8, 11.4, 1.38>, <-1.8, 12.4, 1.39> texture { DarkSteel } }
  box { <1.0, 11.4, 1.38>, <2.8, 12.4, 1.39> texture { DarkSteel } }
  cylinder { <-6.1, AxisY, 0>, <6.1, AxisY, 0>, 0.75 texture { DarkSteel } }
  object {
    union { object { Dish } object { ElevationGear } }
    rotate x * -(90 - Elevation)
    translate y * AxisY
  }
  rotate y * -Azimuth
}

object { Telescope }

// A chain-link fence around the telescope with a gate toward the track.
#declare FenceR = 19;
union {
  difference {
    cylinder { <0, 0, 0>, <0, 2.0, 0>, FenceR open }
    box { <0, -1, -2.4>, <30, 3, 2.4> rotate y * 87 }
    texture {
      pigment { color srgbt <0.55, 0.56, 0.56, 0.82> }
      finish { diffuse 0.7 }
    }
  }
  #for (I, 0, 39)
    #local A = I * 9;
    #if (abs(A - 87) > 8)
      cylinder { <FenceR, -0.2, 0>, <FenceR, 2.15, 0>, 0.05 rotate y * A }
    #end
  #end
  torus { FenceR, 0.025 translate y * 2.05 clipped_by { box { <0, -1, -2.4>, <30, 3, 2.4> rotate y * 87 inverse } } }
  texture {
    pigment { color srgb <0.58, 0.59, 0.58> }
    finish { diffuse 0.7 phong 0.2 phong_size 50 }
  }
  hollow
}

// Low control building with a flat roof beside the telescope.
union {
  box { <-6, 0, -3.5>, <6, 3.4, 3.5> texture { Concrete } }
  box { <-6.3, 3.4, -3.8>, <6.3, 3.7, 3.8>
        texture { pigment { color srgb <0.45, 0.45, 0.46> } finish { diffuse 0.7 } } }
  #for (I, 0, 3)
    box { <-4.8 + I * 2.8, 1.2, -3.52>, <-3.4 + I * 2.8, 2.5, -3.5>
          texture { pigment { color srgb <0.16, 0.18, 0.2> }
                    finish { diffuse 0.3 phong 0.6 phong_size 200 reflection 0.15 } } }
  #end
  rotate y * 15
  translate <24, 0, 10>
}
