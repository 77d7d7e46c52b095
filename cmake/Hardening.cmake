# An optimised build without sanitizers, the one a package is made from, takes the
# distribution's hardening flags: the checked string and memory functions (fortify), the
# stack protector, format checks, a read-only relocation table bound at start (relro and
# bind-now) and position-independent executables. They come from dpkg-buildflags with every
# hardening feature on, as a Debian package build has them; the build keeps its own
# optimisation and debug information, and the path maps that would name the build folder are
# left out (they would keep the compiler cache from serving two checkouts). Without
# dpkg-buildflags the same flags are set here.
#
# The test programs are compiled without optimisation, where fortify has nothing to check:
# rb_test_compile_options takes it off for them (RB_HARDENING_TEST_OPTIONS).

option(RB_HARDENING "Build with the distribution's hardening flags (optimised builds without sanitizers)" ON)
set(RB_HARDENING_TEST_OPTIONS)

set(rb_optimised_types Release RelWithDebInfo MinSizeRel)
if(NOT RB_HARDENING OR RB_SANITIZE OR NOT CMAKE_BUILD_TYPE IN_LIST rb_optimised_types
   OR "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "-fsanitize")
  return()
endif()

set(rb_compile_flags)
set(rb_link_flags)
find_program(RB_DPKG_BUILDFLAGS dpkg-buildflags)
if(RB_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${RB_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE rb_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rb_status)
    if(NOT rb_status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${rb_status})")
    endif()
    separate_arguments(rb_flags UNIX_COMMAND "${rb_flags}")
    foreach(flag IN LISTS rb_flags)
      if(flag MATCHES "^-O|^-g|prefix-map=")
        continue()
      endif()
      if(kind STREQUAL "LDFLAGS")
        list(APPEND rb_link_flags ${flag})
      else()
        list(APPEND rb_compile_flags ${flag})
      endif()
    endforeach()
  endforeach()
else()
  set(rb_compile_flags -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  set(rb_link_flags -Wl,-z,relro -Wl,-z,now)
endif()
list(REMOVE_DUPLICATES rb_compile_flags)
string(JOIN " " rb_shown ${rb_compile_flags} ${rb_link_flags})
message(STATUS "Hardening: ${rb_shown}")
add_compile_options(${rb_compile_flags})
add_link_options(${rb_link_flags})
if(rb_compile_flags MATCHES "_FORTIFY_SOURCE")
  set(RB_HARDENING_TEST_OPTIONS -U_FORTIFY_SOURCE)
endif()
# Executables are linked position-independent (CMAKE_POSITION_INDEPENDENT_CODE is on).
include(CheckPIESupported)
check_pie_supported()
