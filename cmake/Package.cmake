# The Debian package, made from a build's own install (nothing is built again):
#
#   cpack --config <build>/CPackConfig.cmake -B <folder>
#
# It installs under /usr what `cmake --install` installs, but the per-user installer,
# which has no place in a system's package. Its files, the menu entry, the icon and
# the type among them, set off the desktop's own triggers, so it needs no scripts of
# its own; dpkg removes it whole.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rawbench)
set(CPACK_PACKAGE_VERSION ${RB_VERSION})
set(CPACK_PACKAGE_VENDOR Talvo)
set(CPACK_PACKAGE_CONTACT "${RB_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browse, review, adjust and convert raw images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Rawbench is a desktop application for photographers. It shows a folder of
raw images, JPEG and TIFF files as thumbnails, opens one image at a time in a
review window with its adjustments, saves single images or batches as JPEG or
TIFF with an ICC profile and EXIF, and downloads images from the camera.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://example.invalid/rawbench/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
