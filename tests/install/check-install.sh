#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check-install.sh PART SOURCE_DIR BUILD_DIR VERSION
# check-install.sh package|lintian SOURCE_DIR PACKAGE_DIR
#   Checks one part of the installed program, always inside a temporary folder: nothing is
#   installed on the system. The tree's parts install BUILD_DIR, the program's VERSION; the
#   package's check what scripts/package.sh built into PACKAGE_DIR.
#     files          the installed files, exactly, and the icons in their sizes
#     desktop_entry  the menu entry: desktop-file-validate, its fields, its icon and command
#     metainfo       the AppStream metainfo: appstreamcli validate --no-net, ids, languages
#     man_pages      the English and the German man page
#     start          the program starts from the menu entry's command and shows its window
#     package        the binary packages: control fields, dependencies, contents, debug symbols
#     lintian        the source and binary packages pass Debian's own checker, pedantic tags too
set -euo pipefail

part=$1 source=$2 dir=$3 version=${4-}

tmp="$(mktemp -d "${TMPDIR:-/tmp}/morvend-install.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if ((failures)); then
        echo "$part: $failures failure(s)" >&2
        exit 1
    fi
    echo "$part: all checks passed"
}

# install_into PREFIX: the program's files as `cmake --install` puts them.
install_into() {
    if ! cmake --install "$dir" --prefix "$1" >"$tmp/install.log" 2>&1; then
        cat "$tmp/install.log" >&2
        echo "cmake --install failed" >&2
        exit 1
    fi
}

case $part in
    package | lintian) ;;
    *)
        prefix="$tmp/prefix"
        install_into "$prefix"
        desktop_files=("$prefix"/share/applications/*.desktop)
        [[ ${#desktop_files[@]} -eq 1 && -f ${desktop_files[0]} ]] ||
            { echo "FAIL: not exactly one .desktop file in share/applications" >&2; exit 1; }
        desktop=${desktop_files[0]}
        id=$(basename "$desktop" .desktop)
        ;;
esac

# entry KEY: the value of KEY in the menu entry.
entry() {
    sed -n "s/^$1=//p" "$desktop"
}

# Every icon, in the sizes of the menus and the drawing's own.
icon_sizes=(16 24 32 48 64 128 256)
icons() {
    local size
    for size in "${icon_sizes[@]}"; do
        echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
    echo "share/icons/hicolor/scalable/apps/$id.svg"
}

# The files that `cmake --install` puts under its prefix.
installed_files() {
    printf '%s\n' bin/morvend "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
        share/man/man1/morvend.1 share/man/de/man1/morvend.1
    icons
}

check_files() {
    diff <(installed_files | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) ||
        fail "the installed files differ from the expected ones (< expected, > installed)"

    [[ -x $prefix/bin/morvend ]] || fail "bin/morvend is not executable"
    file -b "$prefix/bin/morvend" | grep -q '^ELF .* executable' ||
        fail "bin/morvend is not an executable: $(file -b "$prefix/bin/morvend")"

    # The menu's 32 px icon is the window's own picture, and the scalable one its drawing.
    cmp -s "$source/resources/icon-32.png" "$prefix/share/icons/hicolor/32x32/apps/$id.png" ||
        fail "the 32 px icon is not the program's own icon-32.png"
    cmp -s "$source/resources/icon.svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ||
        fail "the scalable icon is not the program's icon.svg"
    local size png description
    for size in "${icon_sizes[@]}"; do
        png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
        [[ -f $png ]] || continue
        description=$(file -b "$png")
        [[ $description == "PNG image data, $size x $size,"* ]] ||
            fail "the ${size} px icon is $description"
    done
}

check_desktop_entry() {
    local output
    if ! output=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $output ]]; then
        fail "desktop-file-validate: $output"
    fi
    [[ $(entry Type) == Application ]] || fail "Type is '$(entry Type)'"
    [[ $(entry Name) == "Die Morvend Botschaft" ]] || fail "Name is '$(entry Name)'"
    [[ $(entry Comment) == *Botschaft* ]] || fail "the German Comment is '$(entry Comment)'"
    [[ $(entry 'Comment\[en\]') == *message* ]] || fail "the English Comment is '$(entry 'Comment\[en\]')'"
    [[ ";$(entry Categories)" == *";Education;"* ]] || fail "Categories '$(entry Categories)' lack Education"
    [[ $(entry Terminal) == false ]] || fail "Terminal is '$(entry Terminal)'"
    [[ $(entry Exec) == morvend ]] || fail "Exec is '$(entry Exec)'"
    [[ $(entry TryExec) == morvend ]] || fail "TryExec is '$(entry TryExec)'"
    # The window's class, so that a dock puts the running window on the entry.
    [[ $(entry StartupWMClass) == morvend ]] || fail "StartupWMClass is '$(entry StartupWMClass)'"

    # The command and the icon are found where the entry was installed.
    [[ $(PATH="$prefix/bin" command -v "$(entry Exec)") == "$prefix/bin/morvend" ]] ||
        fail "Exec '$(entry Exec)' is not the installed program"
    [[ $(entry Icon) == "$id" ]] || fail "Icon '$(entry Icon)' is not the application id '$id'"
    [[ -f $prefix/share/icons/hicolor/48x48/apps/$(entry Icon).png ]] ||
        fail "no 48 px icon named '$(entry Icon)'"
    [[ -f $prefix/share/icons/hicolor/scalable/apps/$(entry Icon).svg ]] ||
        fail "no scalable icon named '$(entry Icon)'"
}

check_metainfo() {
    local metainfo="$prefix/share/metainfo/$id.metainfo.xml" output
    [[ -f $metainfo ]] || { fail "no metainfo $id.metainfo.xml"; return; }
    if ! output=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1); then
        fail "appstreamcli validate: $output"
    fi
    echo "$output"
    # Remarks the validator makes without failing are still worth fixing, but for one: AppStream
    # before 1.0 does not know the developer element, which 1.0 asks for.
    local remarks
    remarks=$(grep -E '^[EWIP]: ' <<<"$output") || true
    if [[ $(appstreamcli --version) == *" 0."* ]]; then
        remarks=$(grep -vE '^I: [^ ]+: unknown-tag developer$' <<<"$remarks") || true
    fi
    [[ -z $remarks ]] || fail "appstreamcli makes remarks: $remarks"

    grep -q "<id>$id</id>" "$metainfo" || fail "the component id is not '$id'"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the launchable is not '$id.desktop'"
    grep -q '<binary>morvend</binary>' "$metainfo" || fail "the metainfo does not provide the binary morvend"
    grep -q '<name>Die Morvend Botschaft</name>' "$metainfo" || fail "the name is not 'Die Morvend Botschaft'"
    grep -q '<developer id="[^"]*">' "$metainfo" || fail "no developer with an id"
    local tag
    for tag in summary p caption; do
        grep -q "<$tag>" "$metainfo" || fail "no English <$tag>"
        grep -q "<$tag xml:lang=\"de\">" "$metainfo" || fail "no German <$tag>"
    done
    grep -q '<screenshot type="default">' "$metainfo" || fail "no default screenshot"
    grep -q '<content_rating type="oars-' "$metainfo" || fail "no content rating"
    local newest
    newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
    [[ $newest == "$version" ]] || fail "the newest release is '$newest', the program's version $version"
}

check_man_pages() {
    local page language text warnings
    for page in man/man1/morvend.1 man/de/man1/morvend.1; do
        language=en
        [[ $page == man/de/* ]] && language=de
        [[ -f $prefix/share/$page ]] || { fail "no $page"; continue; }
        warnings=$(groff -k -man -Tutf8 -ww -z "$prefix/share/$page" 2>&1) ||
            fail "$page does not format"
        [[ -z $warnings ]] || fail "$page: groff warns: $warnings"
        text=$(groff -k -man -Tutf8 -P-cbou "$prefix/share/$page" 2>/dev/null)
        grep -q "morvend $version" <<<"$text" || fail "$page does not name version $version"
        if [[ $language == en ]]; then
            for heading in NAME SYNOPSIS DESCRIPTION OPTIONS; do
                grep -q "^$heading" <<<"$text" || fail "$page has no $heading"
            done
            grep -q 'takes no options' <<<"$text" || fail "$page does not say it takes no options"
            grep -q 'no files' <<<"$text" || fail "$page does not say it reads no files"
        else
            for heading in BEZEICHNUNG ÜBERSICHT BESCHREIBUNG OPTIONEN; do
                grep -q "^$heading" <<<"$text" || fail "$page has no $heading"
            done
            grep -q 'keine Optionen' <<<"$text" || fail "$page does not say it takes no options"
            grep -q 'keine Dateien' <<<"$text" || fail "$page does not say it reads no files"
        fi
        # The synopsis is the bare command.
        [[ $(grep -A1 -E '^(SYNOPSIS|ÜBERSICHT)' <<<"$text" | tail -n 1 | xargs) == morvend ]] ||
            fail "$page: the synopsis is not the bare command"
        for heading in SENDEN STOP 'Rechteck schnell' ENDE; do
            grep -q "$heading" <<<"$text" || fail "$page does not describe $heading"
        done
    done
}

# The package's version, and the program's in it, the Debian revision after it.
package_version() {
    dpkg-parsechangelog -l "$source/debian/changelog" -S Version
}

check_package() {
    local architecture version deb dbgsym
    architecture=$(dpkg --print-architecture)
    version=$(package_version)
    deb="$dir/morvend_${version}_${architecture}.deb"
    dbgsym="$dir/morvend-dbgsym_${version}_${architecture}.deb"
    [[ -f $deb ]] || { fail "no $(basename "$deb") in $dir"; return; }
    # The application's id, as the menu entry in the package is named.
    id=$(dpkg-deb -c "$deb" | sed -n 's|.*/usr/share/applications/\(.*\)\.desktop$|\1|p')
    local program
    program=$(sed -n 's/^project(morvend VERSION \([^ ]*\) .*/\1/p' "$source/CMakeLists.txt")
    [[ ${version%-*} == "$program" ]] ||
        fail "the package's version $version is not of the program's $program"

    echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
    dpkg-deb -I "$deb"

    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Package) == morvend ]] || fail "Package is '$(field Package)'"
    [[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
    [[ $(field Architecture) == "$architecture" ]] || fail "Architecture is '$(field Architecture)'"
    [[ $(field Section) == education ]] || fail "Section is '$(field Section)'"
    [[ $(field Maintainer) == *" <"*">" ]] || fail "Maintainer is '$(field Maintainer)'"
    [[ -n $(field Description) ]] || fail "no Description"

    # Dependencies: the libraries from the binary, and the fonts the window asks for. A library's
    # name may end in t64 for its 64-bit time_t, as libqt6core6t64 does on Debian 13.
    local depends names name
    depends=$(field Depends)
    names=$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//; s/ //g' | sort -u)
    for name in fonts-liberation libpulse0 libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6; do
        grep -qxE "${name//+/\\+}(t64)?" <<<"$names" || fail "Depends lacks $name: $depends"
    done
    grep -E -- '-dev$' <<<"$names" && fail "Depends names development packages: $depends"
    grep -qE 'libqt6widgets6 \(>= 6\.' <<<"$depends" || fail "Depends has no version for libqt6widgets6: $depends"
    local recommends
    recommends=$(field Recommends)
    for name in 'pulseaudio | pipewire-pulse' rtkit qt6-wayland qt6-translations-l10n; do
        grep -qF -- "$name" <<<"$recommends" || fail "Recommends lacks $name: $recommends"
    done

    # What `cmake --install` puts under /usr, its man pages compressed, and Debian's own files.
    dpkg-deb -x "$deb" "$tmp/unpacked"
    diff <({
        installed_files | sed 's|^|usr/|; s|/man/.*\.1$|&.gz|'
        printf '%s\n' usr/share/doc/morvend/copyright usr/share/doc/morvend/changelog.Debian.gz \
            usr/share/lintian/overrides/morvend
    } | sort) <(cd "$tmp/unpacked" && find . -type f -printf '%P\n' | sort) ||
        fail "the package's files differ from the expected ones (< expected, > package)"
    dpkg-deb -c "$deb" | awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' ||
        fail "files in the package not owned by root"
    local binary="$tmp/unpacked/usr/bin/morvend"
    file -b "$binary" | grep -q ', stripped' || fail "usr/bin/morvend in the package is not stripped"

    # The debugger finds the binary's symbols in the debug package by its build id.
    local build_id
    build_id=$(file -b "$binary" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p')
    if [[ ! -f $dbgsym ]]; then
        fail "no $(basename "$dbgsym") in $dir"
    elif [[ -z $build_id ]]; then
        fail "usr/bin/morvend has no build id"
    else
        grep -q "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug$" <<<"$(dpkg-deb -c "$dbgsym")" ||
            fail "$(basename "$dbgsym") holds no symbols for the build id $build_id"
    fi

    # The history names the version that is packaged; the licence is machine-readable.
    local changelog_version
    changelog_version=$(zcat "$tmp/unpacked/usr/share/doc/morvend/changelog.Debian.gz" |
        dpkg-parsechangelog -l - -S Version)
    [[ $changelog_version == "$version" ]] ||
        fail "the changelog's newest version is '$changelog_version', the package's $version"
    local copyright="$tmp/unpacked/usr/share/doc/morvend/copyright"
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
        fail "the copyright file is not in the machine-readable format"
    grep -qx 'License: GPL-3+' "$copyright" || fail "the copyright file does not name GPL-3+"

    # apt would install it here: every dependency is known (nothing is installed).
    if ! apt-get install --simulate --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
        ! grep -q '^Inst morvend ' "$tmp/apt.log"; then
        cat "$tmp/apt.log" >&2
        fail "apt-get cannot install the package"
    fi
}

check_lintian() {
    local changes
    changes="$dir/morvend_$(package_version)_$(dpkg --print-architecture).changes"
    [[ -f $changes ]] || { fail "no $(basename "$changes") in $dir"; return; }
    local output status=0 remarks
    output=$(lintian --pedantic --display-info --fail-on error,warning "$changes" 2>&1) || status=$?
    output=$(grep -vx 'running with root privileges is not recommended!' <<<"$output") || true
    echo "lintian $(lintian --print-version) on $(basename "$changes"): ${output:-no tags}"
    ((status == 0)) || fail "lintian finds errors or warnings (status $status)"
    # The informational and pedantic tags count too, but for one: Debian 12's lintian, which knows
    # Standards-Version 4.6.2 as the newest, finds no use for the override that Debian 13's needs.
    remarks=$(grep -E '^[IPX]: ' <<<"$output") || true
    if dpkg --compare-versions "$(lintian --print-version)" lt 2.117; then
        remarks=$(grep -vE '^I: morvend source: unused-override out-of-date-standards-version ' \
            <<<"$remarks") || true
    fi
    [[ -z $remarks ]] || fail "lintian remarks: $remarks"
    echo "overridden, each with its reason:"
    cat "$source/debian/source/lintian-overrides" "$source/debian/morvend.lintian-overrides"
}

check_start() {
    local command wmclass
    command=$(entry Exec)
    wmclass=$(entry StartupWMClass)
    mkdir -m 700 "$tmp/home" "$tmp/run"
    printf 'autospawn = no\n' >"$tmp/client.conf"
    # A session of its own: home, runtime folder, no sound server.
    export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_DIRS="$prefix/share:/usr/share"
    export PULSE_CLIENTCONFIG="$tmp/client.conf" PULSE_SERVER="unix:$tmp/run/no-server"
    export PATH="$prefix/bin:$PATH" COMMAND="$command" WMCLASS="$wmclass"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY XDG_SESSION_TYPE
    if ! xvfb-run -a -s "-screen 0 1280x1024x24" bash -s >"$tmp/start.log" 2>&1 <<'SESSION'; then
set -euo pipefail
$COMMAND &
program=$!
found=$(mktemp) search=""
trap 'kill $program $search 2>/dev/null || true; wait 2>/dev/null || true; rm -f "$found"' EXIT
# Whichever comes first: the program's window, or the program's end.
timeout 60 xdotool search --sync --onlyvisible --pid "$program" >"$found" &
search=$!
wait -n "$program" "$search" || true
kill -0 "$program" 2>/dev/null || { echo "the program ended before it showed a window"; exit 1; }
wait "$search" || { echo "no window of the program appeared"; exit 1; }
window=$(head -n 1 "$found")
echo "window: $(xdotool getwindowname "$window")"
# The desktop matches the window to the entry by this class; the window shows the icon.
class=$(xprop -id "$window" WM_CLASS)
echo "$class"
[[ $class == *"\"$WMCLASS\""* ]] || { echo "the window's class is not StartupWMClass=$WMCLASS"; exit 1; }
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || { echo "the window has no 32 px icon"; exit 1; }
SESSION
        cat "$tmp/start.log" >&2
        fail "the program did not start from '$command'"
    else
        cat "$tmp/start.log"
    fi
}

case $part in
    files | desktop_entry | metainfo | man_pages | start | package | lintian) "check_$part" ;;
    *) echo "usage: $0 files|desktop_entry|metainfo|man_pages|start SOURCE BUILD VERSION" >&2
       echo "       $0 package|lintian SOURCE PACKAGE_DIR" >&2; exit 2 ;;
esac
finish
