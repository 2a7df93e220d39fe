# The Debian package: cmake --build build --target package (or scripts/package.sh) writes
# build/tmx27k_<version>_<arch>.deb. Its dependencies come from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tmx27k)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TMX_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${TMX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration and test tool for the TMX27K temperature transmitter")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TMX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TMX_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Chinese captions need this font; nothing in the binaries names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming")
# tmx27k-cli loads libpq only for --db (the records database), at run time, so the binaries do
# not name it: suggested, as most stations keep their records in CSV.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, libpq5")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The TMX27K is an RS-485 temperature transmitter that answers as a Modbus RTU
slave. The window tmx27k opens a serial port, reads the temperature, reads and
writes the module's parameters and shows every frame in hexadecimal.
tmx27k-cli offers the same commands to scripts and production lines (read,
write, dump, scan, monitor, profiles). tmx27k-sim is a virtual module on a
pseudo-terminal, to try everything without hardware.")
include(CPack)
