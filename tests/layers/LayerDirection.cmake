# The test LayerDirection (see CMakeLists.txt beside it): cmake -P with COMPILER,
# INCLUDES_FILE (each subsystem's include path, INCLUDES_<subsystem>) and WORK_DIR.
include(${INCLUDES_FILE})

# For each subsystem: a header of its own, and one header of every subsystem it does not build
# on. An include path holds whole folders, so one header stands for its subsystem.
set(OWN_foundation Pelkor_Records.h)
set(BARRED_foundation Pelkor_DBManager.h PelkorStorageMapping.h PelkorMessageUtil.h
  Pelkor_Manager.h)
set(OWN_database Pelkor_DBManager.h)
set(BARRED_database PelkorStorageMapping.h PelkorMessageUtil.h Pelkor_Manager.h)
set(OWN_mappings PelkorStorageMappingFactory.h)
set(BARRED_mappings Pelkor_DBManager.h PelkorMessageUtil.h Pelkor_Manager.h)
set(OWN_messaging PelkorMessageUtil.h)
set(BARRED_messaging Pelkor_DBManager.h Pelkor_Manager.h)

file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

# Compiles a source made of one include with the subsystem's flags: rc and output.
function(compile_include layer header rc_var out_var)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(source ${WORK_DIR}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  set(flags "")
  foreach(dir ${INCLUDES_${layer}})
    list(APPEND flags "-I${dir}")
  endforeach()
  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

foreach(layer foundation database mappings messaging)
  if(NOT INCLUDES_${layer})
    string(APPEND failures "${layer}: no include path\n")
    continue()
  endif()
  compile_include(${layer} ${OWN_${layer}} rc out)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${layer}: its own ${OWN_${layer}} does not build:\n${out}\n")
  endif()
  foreach(header ${BARRED_${layer}})
    compile_include(${layer} ${header} rc out)
    string(REPLACE "." "\\." pattern "${header}")
    if(rc EQUAL 0)
      string(APPEND failures "${layer} reaches ${header}, a header it must not see\n")
    elseif(NOT out MATCHES "${pattern}'?: No such file" AND NOT out MATCHES "'${pattern}' file not found")
      string(APPEND failures "${layer}: ${header} failed for another reason:\n${out}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "Every subsystem sees only itself and what it builds on")
