# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in the build folder writes morvend_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvend)
set(CPACK_PACKAGE_VENDOR "morvend developers")
set(CPACK_PACKAGE_CONTACT "morvend developers <developers@morvend.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://morvend.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Die Morvend Botschaft von 1974, as tones and as a picture")
# The long description, in lines as the control file keeps them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A fixed message of 1679 bits, played as tones while its digits run through"
    "a text field, and painted as a grid of 23 by 73 black and white squares"
    "beside a photograph of a radio telescope. One window with a German user"
    "interface.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries come from the binary; the fonts the window asks for cannot be seen there, nor
# what serves it best on a desktop: a sound server, RealtimeKit for the thread that feeds it,
# Wayland, and Qt's own texts in German.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pulseaudio | pipewire-pulse, rtkit, qt6-wayland, qt6-translations-l10n")

include(CPack)
