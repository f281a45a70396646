# The launcher updater's outside input: the update package's ZIP directory and entries, and
# the update manifest. Its sources are compiled here with the fuzzing flags.
find_package(CURL REQUIRED)
file(GLOB launcher_update_fuzz_sources CONFIGURE_DEPENDS ${SRC}/src/launcher/update/*.cpp)
add_library(dvx_launcher_update_fuzz STATIC ${launcher_update_fuzz_sources})
dvx_area_includes(dvx_launcher_update_fuzz launcher)
target_link_libraries(dvx_launcher_update_fuzz PUBLIC dvx_shared CURL::libcurl OpenSSL::Crypto Threads::Threads)
dvx_fuzz(zip_update zip_update_fuzz.cpp dvx_launcher_update_fuzz)
dvx_fuzz(update_manifest update_manifest_fuzz.cpp dvx_launcher_update_fuzz)
