# The product's fixed data in one place. CMake reads it before project(): the project version, the
# packages (CPack) and the installed files take their values from here, and build_settings.hpp is
# made from it for the program's configuration (packaging section and package information).
# Texts must not hold '"' or '\': they become C++ string literals.

set(QV_PRODUCT_NAME "QuenToriva")
set(QV_VERSION "0.2.0")
set(QV_MAKER_NAME "QuenToriva-Team")
set(QV_MAKER_COPYRIGHT "© 2026 QuenToriva-Team")

# Package information.
set(QV_PACKAGE_NAME "quentoriva-windows")
set(QV_PACKAGE_DESCRIPTION "Native Windows-Anwendung für QuenToriva")

# Packaging section: icons and licence text relative to the source folder.
set(QV_PACKAGE_ICONS icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.icns icons/icon.ico)
set(QV_PACKAGE_LICENCE "Proprietary")
set(QV_PACKAGE_LICENCE_FILE "windows/installer/EULA-DE.rtf")

# The menu categories of the program's desktop entry.
set(QV_DESKTOP_CATEGORIES "Education;")

# For the Linux packages only (the configuration's packaging section has no long description and
# no contact): Debian's extended description and maintainer. The address is a stand-in under a
# reserved domain until the maker names a real one.
set(QV_PACKAGE_LONG_DESCRIPTION
    "Das Desktop-Programm des Lerndienstes QuenToriva zeigt die Seiten des Dienstes
in einem eigenen Fenster und ergänzt Tabs, die Anmeldung über den
Standardbrowser, Benachrichtigungen, ein Symbol im Infobereich und den Start
bei der Anmeldung.")
set(QV_PACKAGE_CONTACT "${QV_MAKER_NAME} <paket@quentoriva.invalid>")
