# What is installed, and the packages made of it (`cmake --build build --target package`: a Debian
# package and a plain archive in build/packages/). Names, version, description, licence and icons
# come from src/config/product.cmake, the data the program's configuration is made from.
#
#   lib/<package>/<package>                      the program
#   lib/<package>/quentoriva_startup             the launcher, beside the program it starts
#   lib/<package>/icons/128x128.png              the toasts' logo, beside the program
#   bin/<package>                                link to the program
#   share/applications/<app id>.desktop          the application entry
#   share/icons/hicolor/<n>x<n>/apps/<app id>.png the configured PNG icons, by their size
#   share/doc/<package>/copyright                the licence
#   share/doc/<package>/changelog.gz             one entry for the version (Debian wants it)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_packaging_dir "${CMAKE_BINARY_DIR}/packaging")
set(_program_folder "lib/${QV_PACKAGE_NAME}")

install(TARGETS quentoriva-windows quentoriva_startup RUNTIME DESTINATION "${_program_folder}")
install(FILES "${CMAKE_SOURCE_DIR}/icons/128x128.png" DESTINATION "${_program_folder}/icons")

file(MAKE_DIRECTORY "${_packaging_dir}/bin")
file(CREATE_LINK "../${_program_folder}/${QV_PACKAGE_NAME}" "${_packaging_dir}/bin/${QV_PACKAGE_NAME}" SYMBOLIC)
install(FILES "${_packaging_dir}/bin/${QV_PACKAGE_NAME}" DESTINATION bin)

# The application entry and the licence file, written by the configuration's own code.
set(_entry "${_packaging_dir}/${QUENTORIVA_APP_IDENTIFIER}.desktop")
set(_copyright "${_packaging_dir}/copyright")
add_custom_command(
  OUTPUT "${_entry}" "${_copyright}"
  COMMAND qv_package_files "${CMAKE_SOURCE_DIR}" "${_entry}" "${_copyright}"
  DEPENDS qv_package_files "${CMAKE_SOURCE_DIR}/${QV_PACKAGE_LICENCE_FILE}"
  COMMENT "Writing the package's application entry and licence file"
  VERBATIM)
install(FILES "${_entry}" DESTINATION share/applications)
install(FILES "${_copyright}" "${_packaging_dir}/changelog.gz" DESTINATION "share/doc/${QV_PACKAGE_NAME}")

# Dated by SOURCE_DATE_EPOCH when set, else by the day of the configure run.
string(TIMESTAMP _changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(CONFIGURE OUTPUT "${_packaging_dir}/changelog" @ONLY CONTENT
"@QV_PACKAGE_NAME@ (@PROJECT_VERSION@) unstable; urgency=medium

  * @QV_PRODUCT_NAME@ @PROJECT_VERSION@.

 -- @QV_PACKAGE_CONTACT@  @_changelog_date@
")
add_custom_command(
  OUTPUT "${_packaging_dir}/changelog.gz"
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${_packaging_dir}/changelog" "${_packaging_dir}/changelog.gz"
  DEPENDS "${_packaging_dir}/changelog"
  VERBATIM)
add_custom_target(qv_package_files_out ALL DEPENDS "${_entry}" "${_copyright}" "${_packaging_dir}/changelog.gz")

# The PNG icons into the hicolor theme's folder of their size; the other formats are for other systems.
set(QV_PACKAGE_ICON_SIZES "")
foreach(_icon IN LISTS QV_PACKAGE_ICONS)
  if(NOT _icon MATCHES "\\.png$")
    continue()
  endif()
  file(READ "${CMAKE_SOURCE_DIR}/${_icon}" _head LIMIT 24 HEX)
  if(NOT _head MATCHES "^89504e470d0a1a0a0000000d49484452([0-9a-f]+)$")
    message(FATAL_ERROR "${_icon} is no PNG image")
  endif()
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 8 _width)
  string(SUBSTRING "${CMAKE_MATCH_1}" 8 8 _height)
  math(EXPR _width "0x${_width}")
  math(EXPR _height "0x${_height}")
  if(NOT _width EQUAL _height OR _width IN_LIST QV_PACKAGE_ICON_SIZES)
    message(FATAL_ERROR "${_icon}: the theme wants one square icon per size, not ${_width}x${_height}")
  endif()
  list(APPEND QV_PACKAGE_ICON_SIZES ${_width})
  install(FILES "${CMAKE_SOURCE_DIR}/${_icon}" DESTINATION "share/icons/hicolor/${_width}x${_width}/apps"
          RENAME "${QUENTORIVA_APP_IDENTIFIER}.png")
endforeach()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QV_DEB_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGE_NAME "${QV_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${QV_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QV_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "${QV_PACKAGE_LONG_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QV_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_FILE_NAME "${QV_PACKAGE_NAME}_${PROJECT_VERSION}_${QV_DEB_ARCHITECTURE}.deb")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The names of display adapters in the device information; without it they are named by their ids.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pci.ids")
# Under a proprietary licence.
set(CPACK_DEBIAN_PACKAGE_SECTION "non-free/education")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(QV_DEB_FILE "${CPACK_PACKAGE_DIRECTORY}/${CPACK_DEBIAN_FILE_NAME}")
include(CPack)
