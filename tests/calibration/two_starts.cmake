# The host program started twice on one state file: the first start of a
# fresh board calibrates (the person taps the crosses) and stores the record;
# the second loads it, so it reaches the main task with nobody there to tap,
# and writes nothing to the dataflash.
#   -DPROGRAM=... -DDIR=scratch folder
set(state ${DIR}/two_starts.state)
file(REMOVE ${state})

function(run_program out_var)
  execute_process(COMMAND ${PROGRAM} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "exit code ${code}\nstdout: ${out}\nstderr: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Nobody taps: a fresh board stays in the calibration.
run_program(out --stop-at 6s --no-person)
if(out MATCHES "MainTask")
  message(FATAL_ERROR "a fresh board started without a calibration:\n${out}")
endif()

run_program(out --stop-at 15s --state ${state})
if(NOT out MATCHES "MainTask.*faults: none")
  message(FATAL_ERROR "the first start did not get through the calibration:\n${out}")
endif()
file(STRINGS ${state} first REGEX "^dataflash\\.")
# "Calibr=OK" in page 0
if(NOT first MATCHES "dataflash\\.page\\.0 43616C6962723D4F4B")
  message(FATAL_ERROR "no marker in the state file:\n${first}")
endif()

run_program(out --stop-at 6s --no-person --state ${state})
if(NOT out MATCHES "MainTask.*faults: none")
  message(FATAL_ERROR "the second start did not load the record:\n${out}")
endif()
file(STRINGS ${state} second REGEX "^dataflash\\.")
if(NOT first STREQUAL second)
  message(FATAL_ERROR "loading the record changed the dataflash:\n${first}\n--\n${second}")
endif()
