# Extra link dependencies of foundation_core.
find_package(PkgConfig REQUIRED)
# libsodium: authenticated encryption of stored passwords.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(foundation_core PUBLIC PkgConfig::SODIUM)
# Settings store and path resolver (machine settings, shares, profiles).
target_link_libraries(foundation_core PUBLIC platform_settings)
