# Runs one reference scenario on a fresh board, the clock set to one fixed
# instant, until its last statement.
#   -DPROGRAM=Orvalis -DSCENARIO=file.scenario -DOUT=folder for shots and difference images
#   [-DUPDATE=ON: write the references instead of comparing]
set(args --scenario ${SCENARIO} --stop-at end --start-time 2026-01-15T08:00:00 --out-dir ${OUT})
if(UPDATE)
  list(APPEND args --update-references)
endif()
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${SCENARIO}: exit code ${code}\n${err}")
endif()
if(UPDATE)
  string(REGEX MATCHALL "\n  [^\n]*\\.png" written "${out}")
  string(REPLACE ";" "" written "${written}")
  string(REPLACE "\n  " "\n  wrote " written "${written}")
  message("${SCENARIO}:${written}")
endif()
