# The libraries stand in floors, bottom first: a library may depend only on libraries
# of lower floors, so no circle and no upward arrow can creep in. Libraries of the
# tests and benchmarks stand above every floor and may not depend on each other in a
# circle. Each entry is one floor; libraries sharing a floor are separated by spaces.
set(RB_FLOORS
  "rb_strings"
  "rb_base"
  "rb_threading"
  "rb_foundation"
  "rb_storage"
  "rb_xml rb_adjustments"
  "rb_pixelproc rb_displayblit"
  "rb_fileio"
  "rb_imageproc"
  "rb_uiframework_os"
  "rb_uiframework"
  "rb_uiwidgets rb_camera rb_autolaunch rb_dirchooser"
  "rb_browser"
  "rb_windows rb_installer"
)

function(rb_is_fixture_library name out)
  if(name MATCHES "^rb_(support|bench)_")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# rb_check_layering(<floors-list-var> <libraries>...)
# The dependencies of library L are read from the variable RB_DEPS_<L>. When RB_DIR_<L>
# names L's folder (RB_RECURSE_<L> true when L takes its subfolders too), L's files are
# also checked to include no header of a library that does not stand below L. Every fault
# found is reported; any fault ends configuration with FATAL_ERROR.
function(rb_check_layering floors_var)
  set(libraries ${ARGN})
  set(faults "")
  set(index 0)
  foreach(floor IN LISTS ${floors_var})
    separate_arguments(members UNIX_COMMAND "${floor}")
    foreach(m IN LISTS members)
      set(floor_of_${m} ${index})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(fixture_floor ${index})

  set(fixtures "")
  foreach(lib IN LISTS libraries)
    rb_is_fixture_library(${lib} is_fixture)
    if(is_fixture)
      set(floor_of_${lib} ${fixture_floor})
      list(APPEND fixtures ${lib})
    elseif(NOT DEFINED floor_of_${lib})
      list(APPEND faults "${lib} stands on no floor: place it in RB_FLOORS (cmake/Layering.cmake)")
    endif()
  endforeach()

  foreach(lib IN LISTS libraries)
    if(NOT DEFINED floor_of_${lib})
      continue()
    endif()
    foreach(dep IN LISTS RB_DEPS_${lib})
      if(NOT DEFINED floor_of_${dep})
        continue() # outside libraries and unplaced ones (reported above)
      endif()
      if(floor_of_${lib} EQUAL fixture_floor AND floor_of_${dep} EQUAL fixture_floor)
        continue() # circles among fixtures are looked for below
      endif()
      if(NOT floor_of_${dep} LESS floor_of_${lib})
        list(APPEND faults "${lib} depends on ${dep}, which does not stand below it")
      endif()
    endforeach()
  endforeach()

  rb_check_includes()

  # Peel off fixtures whose fixture dependencies are all peeled; what stays is a circle.
  set(left ${fixtures})
  while(left)
    set(peeled "")
    foreach(lib IN LISTS left)
      set(ready TRUE)
      foreach(dep IN LISTS RB_DEPS_${lib})
        if(dep IN_LIST left)
          set(ready FALSE)
        endif()
      endforeach()
      if(ready)
        list(APPEND peeled ${lib})
      endif()
    endforeach()
    if(NOT peeled)
      list(JOIN left ", " names)
      list(APPEND faults "a circle of dependencies among ${names}")
      break()
    endif()
    list(REMOVE_ITEM left ${peeled})
  endwhile()

  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Library layering broken:\n  ${text}")
  endif()
endfunction()

# The files of library `lib` as its build globs them, with headers.
function(rb_library_files lib out)
  set(dir ${RB_DIR_${lib}})
  if(RB_RECURSE_${lib})
    file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.cpp ${dir}/*.c)
  else()
    file(GLOB files ${dir}/*.h ${dir}/*.cpp ${dir}/*.c)
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Part of rb_check_layering: reads and appends to its `faults`. A header is known by its
# file name; one that several libraries hold counts as the lowest one's, and a file's own
# library's header is always its own.
macro(rb_check_includes)
  foreach(lib IN LISTS libraries)
    if(NOT DEFINED RB_DIR_${lib} OR NOT DEFINED floor_of_${lib})
      continue()
    endif()
    rb_library_files(${lib} files_of_${lib})
    foreach(file IN LISTS files_of_${lib})
      if(file MATCHES "\\.h$")
        get_filename_component(name ${file} NAME)
        set(own_${lib}_${name} TRUE)
        if(NOT DEFINED owner_${name} OR floor_of_${lib} LESS floor_of_${owner_${name}})
          set(owner_${name} ${lib})
        endif()
      endif()
    endforeach()
  endforeach()
  foreach(lib IN LISTS libraries)
    if(NOT DEFINED RB_DIR_${lib} OR NOT DEFINED floor_of_${lib})
      continue()
    endif()
    if(floor_of_${lib} EQUAL fixture_floor)
      continue()
    endif()
    foreach(file IN LISTS files_of_${lib})
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
        get_filename_component(name "${included}" NAME)
        if(own_${lib}_${name} OR NOT DEFINED owner_${name})
          continue()
        endif()
        set(owner ${owner_${name}})
        if(NOT floor_of_${owner} LESS floor_of_${lib})
          file(RELATIVE_PATH shown ${RB_DIR_${lib}} ${file})
          list(APPEND faults "${lib}: ${shown} includes ${name} of ${owner}, which does not stand below it")
        endif()
      endforeach()
    endforeach()
  endforeach()
endmacro()

# Checks every library that rb_library made in this build.
function(rb_check_build_layering)
  get_property(libraries GLOBAL PROPERTY RB_LIBRARIES)
  foreach(lib IN LISTS libraries)
    get_property(deps GLOBAL PROPERTY RB_LIBRARY_DEPS_${lib})
    set(RB_DEPS_${lib} ${deps})
    get_property(RB_DIR_${lib} GLOBAL PROPERTY RB_LIBRARY_DIR_${lib})
    get_property(RB_RECURSE_${lib} GLOBAL PROPERTY RB_LIBRARY_RECURSE_${lib})
  endforeach()
  rb_check_layering(RB_FLOORS ${libraries})
endfunction()
