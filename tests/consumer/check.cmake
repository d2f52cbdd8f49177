# Builds the consumer project in Release and runs it, one way of using
# pvector per call:
#
#   cmake -D MODE=package|folder|repository -D SOURCE=<repository> -D BUILD=<build tree>
#         -D WORK=<scratch folder> -D COMPILER=<c++ compiler> -D GENERATOR=<generator>
#         -P check.cmake
#
# package installs the pvector component from BUILD into WORK and finds it
# there; folder and repository add the pvector folder or the whole
# repository as a subdirectory.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
if(MODE STREQUAL "package")
  run(${CMAKE_COMMAND} --install ${BUILD} --component pvector --prefix ${prefix})
  foreach(file include/pvector/pvector.h share/doc/pvector/LICENSE)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the pvector component installs no ${file}")
    endif()
  endforeach()
  set(use -D CMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "folder")
  set(use -D PVECTOR_SUBDIRECTORY=${SOURCE}/pvector)
elseif(MODE STREQUAL "repository")
  set(use -D PVECTOR_SUBDIRECTORY=${SOURCE})
else()
  message(FATAL_ERROR "MODE is package, folder or repository, not '${MODE}'")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer -B ${WORK}/build -G ${GENERATOR}
    -D CMAKE_BUILD_TYPE=Release -D CMAKE_CXX_COMPILER=${COMPILER} ${use})
run(${CMAKE_COMMAND} --build ${WORK}/build -j2)

set(program ${WORK}/build/consumer)
execute_process(COMMAND ${program} RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "0, 0, 1; 0.5, 1, 1.5\n")
  message(FATAL_ERROR "the consumer printed '${out}' (status ${status})")
endif()

# NDEBUG is set in the consumer's Release build, and the assertion fires all
# the same.
execute_process(COMMAND ${program} index RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "i>=0 && i < 3")
  message(FATAL_ERROR "reading component 3 gave status ${status}, standard error:\n${err}")
endif()
