# Code that is not shipped (the tests, the fixture builders) is compiled alike in every build
# folder, without the build type's flags and the sanitizers, so that a second build folder of the
# same tree takes its objects from the compiler cache. Called at the top of such a folder, before
# its targets: the folder's code gets `flags` in their place; the build type's flags and the
# sanitizer options are left in <prefix>_flags and <prefix>_sanitize for targets that keep them.
macro(dvx_plain_flags prefix flags)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" ${prefix}_config)
  separate_arguments(${prefix}_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS_${${prefix}_config}}")
  set(CMAKE_CXX_FLAGS_${${prefix}_config} "${flags}")
  set(CMAKE_C_FLAGS_${${prefix}_config} "${flags}")
  get_directory_property(${prefix}_options COMPILE_OPTIONS)
  set(${prefix}_sanitize ${${prefix}_options})
  list(FILTER ${prefix}_sanitize INCLUDE REGEX "^-f(no-)?(sanitize|omit-frame-pointer)")
  list(FILTER ${prefix}_options EXCLUDE REGEX "^-f(no-)?(sanitize|omit-frame-pointer)")
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${${prefix}_options}")
endmacro()
