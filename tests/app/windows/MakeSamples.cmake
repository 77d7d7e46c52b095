# Makes the journeys' sample set afresh, so that a run never copies what an older build made.
#   cmake -DFOLDER=<folder> -DMAKER=<rb_make_samples> -P MakeSamples.cmake
file(REMOVE_RECURSE "${FOLDER}")
execute_process(COMMAND "${MAKER}" "${FOLDER}" COMMAND_ERROR_IS_FATAL ANY)
