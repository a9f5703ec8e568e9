# The Debian package, made by CPack's DEB generator from the install rules with the prefix /usr:
#   cpack -G DEB --config BUILD/CPackConfig.cmake     (scripts/package-deb.sh does this)
# What CPack does not do itself is done here: dependencies from dpkg-shlibdeps plus what is
# loaded at run time, stripped programs, the control script with its permissions, and (in
# finish-staging.cmake, on the staged tree) the compressed man pages and the changelog.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kilnwise)
set(CPACK_PACKAGE_VENDOR "Kilnwise developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write firmware into furnace and console controllers")
# Debian's description: lines of at most 80 characters, with the leading space CPack adds.
set(CPACK_PACKAGE_DESCRIPTION
    "Kilnwise writes new firmware into furnace and console controllers through
their resident bootloaders, over a serial port or over USB (HID). The window
shows a byte counter, a progress bar and a time-stamped log, in Russian or
English; firmware files are checked as Intel HEX before a controller is erased
for them.
.
The package also holds kilnwise-cli, the same job from the command line, and
kilnwise-sim, a bootloader simulator on a pseudo-terminal for trying Kilnwise
without a controller.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kilnwise developers <${KILNWISE_CONTACT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KILNWISE_CONTACT_WEB}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries the programs link come from dpkg-shlibdeps; Qt's Russian texts (file dialog,
# buttons) are loaded at run time, so no tool sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/finish-staging.cmake")
# Handed on to finish-staging.cmake, which CPack runs with the CPACK_ variables only.
set(CPACK_KILNWISE_CHANGELOG_IN "${CMAKE_CURRENT_LIST_DIR}/changelog.in")
set(CPACK_KILNWISE_MANDIR "${CMAKE_INSTALL_MANDIR}")
set(CPACK_KILNWISE_STRIP "${CMAKE_STRIP}")
include(CPack)
