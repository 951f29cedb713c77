# Installs the build into a fresh prefix and uses it as a host outside the tree would: checks
# the installed files, then builds the C consumer through find_package(Pelkor) and through
# pkg-config and runs both.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DLIBDIR=... -DINCLUDEDIR=... -DC_COMPILER=...
#         -DVERSION=... [-DSANITIZE=address|thread] -P InstallAndConsume.cmake
cmake_minimum_required(VERSION 3.16)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}\n(work folder kept: ${work})")
endfunction()

# run(<what> <command...>): runs a command, fails with its output when it fails.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The rendezvous folder's socket paths must stay short: the work folder goes under /tmp.
string(RANDOM LENGTH 8 ALPHABET "abcdefghijklmnopqrstuvwxyz0123456789" tag)
set(work /tmp/pi-${tag})
set(prefix ${work}/prefix)
set(libdir ${prefix}/${LIBDIR})
file(MAKE_DIRECTORY ${work})

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f ${INCLUDEDIR}/pelkor/Pelkor.h ${LIBDIR}/libpelkor.so ${LIBDIR}/libpelkor.so.1
    ${LIBDIR}/libMorvixMessage5.so.1 ${LIBDIR}/libMorvixControl.so.1
    ${LIBDIR}/cmake/Pelkor/PelkorConfig.cmake ${LIBDIR}/cmake/Pelkor/PelkorConfigVersion.cmake
    ${LIBDIR}/cmake/Pelkor/PelkorTargets.cmake ${LIBDIR}/pkgconfig/pelkor.pc)
  if(NOT EXISTS ${prefix}/${f})
    fail("not installed: ${f}")
  endif()
endforeach()

run("readelf" readelf -d ${libdir}/libpelkor.so.1)
if(NOT run_output MATCHES "Library soname: \\[libpelkor\\.so\\.1\\]")
  fail("libpelkor.so.1 has another soname:\n${run_output}")
endif()

# Nothing installed points back into the build or the source tree: no runpath but the
# library's own folder, no path in the package files.
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${prefix}/*)
foreach(f ${installed})
  if(IS_SYMLINK ${f})
    continue()
  endif()
  file(READ ${f} head LIMIT 4 HEX)
  if(head STREQUAL "7f454c46")
    run("readelf" readelf -d ${f})
    string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*" paths "${run_output}")
    foreach(p ${paths})
      if(NOT p MATCHES "path: \\[\\$ORIGIN\\]$")
        fail("${f} keeps a search path: ${p}")
      endif()
    endforeach()
  elseif(f MATCHES "\\.(cmake|pc)$")
    file(READ ${f} text)
    foreach(tree ${BUILD_DIR} ${SOURCE_DIR})
      string(FIND "${text}" "${tree}" at)
      if(NOT at EQUAL -1)
        fail("${f} names ${tree}")
      endif()
    endforeach()
  endif()
endforeach()

# The version file takes this version or an older one of its major version, and refuses others.
foreach(wanted_and_expected "${VERSION};TRUE" "1;TRUE" "1.1;FALSE" "2.0;FALSE")
  list(GET wanted_and_expected 0 PACKAGE_FIND_VERSION)
  list(GET wanted_and_expected 1 expected)
  string(REGEX MATCH "^[0-9]+" PACKAGE_FIND_VERSION_MAJOR ${PACKAGE_FIND_VERSION})
  unset(PACKAGE_VERSION_COMPATIBLE)
  include(${libdir}/cmake/Pelkor/PelkorConfigVersion.cmake)
  if(NOT "${PACKAGE_VERSION_COMPATIBLE}" STREQUAL "${expected}")
    fail("version file: ${PACKAGE_FIND_VERSION} compatible is '${PACKAGE_VERSION_COMPATIBLE}'")
  endif()
endforeach()

# Sanitizer builds: the consumer carries the same runtime as the library.
set(san_flags "")
if(SANITIZE STREQUAL "address")
  set(san_flags -fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  set(san_flags -fsanitize=thread)
endif()
string(JOIN " " san_flags_text ${san_flags})

# A machine of the consumer's own.
foreach(d t r/Software/Varen/Pelkor home prefs)
  file(MAKE_DIRECTORY ${work}/machine/${d})
endforeach()
file(MAKE_DIRECTORY ${work}/machine/d)
file(CHMOD ${work}/machine/d DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{TMPDIR} ${work}/machine/t)
set(ENV{PELKOR_REGISTRY_ROOT} ${work}/machine/r)
set(ENV{MORVIX_DIR} ${work}/machine/d)
set(ENV{HOME} ${work}/machine/home)
set(ENV{USERPROFILE} ${work}/machine/home)
unset(ENV{LD_LIBRARY_PATH})

# Through find_package: the consumer's own build finds the library by its prefix alone.
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${work}/cmake-build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
  "-DCMAKE_C_FLAGS=${san_flags_text}" "-DCMAKE_EXE_LINKER_FLAGS=${san_flags_text}")
run("building the consumer" ${CMAKE_COMMAND} --build ${work}/cmake-build)
run("the consumer built through find_package" ${work}/cmake-build/consumer ${work}/machine/prefs)

# Through pkg-config, run with the prefix's library folder on the loader's path.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run("pkg-config" pkg-config --modversion pelkor)
string(STRIP "${run_output}" modversion)
if(NOT modversion STREQUAL VERSION)
  fail("pkg-config names version ${modversion}")
endif()
run("pkg-config" pkg-config --cflags --libs pelkor)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("compiling the consumer" ${C_COMPILER} ${san_flags} ${CONSUMER_DIR}/consumer.c ${pc_flags}
  -o ${work}/pc-consumer)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run("the consumer built through pkg-config" ${work}/pc-consumer ${work}/machine/prefs)

file(REMOVE_RECURSE ${work})
