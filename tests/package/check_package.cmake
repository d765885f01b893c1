# Installs the build tree BUILD into WORK/prefix and builds and runs the C
# consumer against it twice: through find_package and through pkg-config.
# FLAGS: extra compile and link flags (the sanitizers of the build).
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
foreach(f include/mill5/mill5.h include/mill5/records.h include/kelq/Core.h
          share/KELQ_mill5/catalogues/Mill5.ALERT share/KELQ_mill5/catalogues/Mill5.MSG
          lib/cmake/KELQ_mill5/KELQ_mill5Config.cmake lib/pkgconfig/KELQ_mill5.pc)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The installed module carries its versioned SONAME.
run(readelf -d "${prefix}/lib/libKELQ_mill5.so")
if(NOT out MATCHES "SONAME[^\n]*libKELQ_mill5\\.so\\.0")
  message(FATAL_ERROR "no versioned SONAME:\n${out}")
endif()

# The installed tree finds its catalogues beside itself, not through the
# build's folder or the environment: a text only the installed copy holds
# must be read.
set(ENV{KELQ_CATALOGUE_DIR} "")
file(APPEND "${prefix}/share/KELQ_mill5/catalogues/Mill5.ALERT" "999\tread from the installed tree\n")
function(expect_installed)
  if(NOT out MATCHES "error 999 reads \"read from the installed tree\"")
    message(FATAL_ERROR "the catalogues were not read from the installed tree: ${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S "${SRC}" -B "${WORK}/cmake" -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC}
    "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK}/cmake")
run("${WORK}/cmake/consumer")
expect_installed()
message(STATUS "find_package: ${out}")

set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run(pkg-config --cflags --libs KELQ_mill5)
string(STRIP "${out}" pc)
separate_arguments(pc UNIX_COMMAND "${pc}")
run(pkg-config --variable=libdir KELQ_mill5)
string(STRIP "${out}" libdir)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
run(${CC} -std=c99 -Wall -Wextra -Werror ${flags} "${SRC}/consumer.c" -o "${WORK}/consumer_pc" ${pc}
    "-Wl,-rpath,${libdir}")
run("${WORK}/consumer_pc")
expect_installed()
message(STATUS "pkg-config: ${out}")
