# Runs the page's production build (cmake -P, with UI_DIR and NPM set).
if(NOT EXISTS "${UI_DIR}/node_modules")
  message(FATAL_ERROR "The page's packages are not installed: run `npm ci` in ${UI_DIR} (scripts/run.sh does it for you).")
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The page's build (npm run build in ${UI_DIR}) failed: ${result}")
endif()
