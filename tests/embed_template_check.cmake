# Runs the template embedder on one fixture, as the build does, and checks how it ends.
#   cmake -DTOOL=... -DSOURCE=... -DWORK=... [-DEXPECTED=minified.json | -DERROR=regex] -P embed_template_check.cmake
# EXPECTED: the tool must succeed and write exactly that text. ERROR: it must fail, naming SOURCE, with a
# message that matches the regular expression.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${TOOL} ${SOURCE} config_probe_json ${WORK}/probe.min.json ${WORK}/probe.S
  RESULT_VARIABLE result
  ERROR_VARIABLE message)

if(DEFINED ERROR)
  if(result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} was embedded; the build must fail on it")
  endif()
  string(FIND "${message}" "${SOURCE}: " at)
  if(at EQUAL -1 OR NOT message MATCHES "${ERROR}")
    message(FATAL_ERROR "the failure does not name ${SOURCE} with '${ERROR}': ${message}")
  endif()
  if(EXISTS ${WORK}/probe.min.json OR EXISTS ${WORK}/probe.S)
    message(FATAL_ERROR "a failed run left an output behind")
  endif()
else()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} was not embedded: ${message}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/probe.min.json ${EXPECTED}
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "the embedded text of ${SOURCE} is not ${EXPECTED}")
  endif()
endif()
