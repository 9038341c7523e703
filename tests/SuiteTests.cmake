# Run by ctest before the tests (see kestrova_tests in CMakeLists.txt):
# lists the suites of a test binary and writes one ctest test per suite,
# which runs the suite's cases in one process. A suite named in
# SUITE_ALONE keeps a process per case; a suite or case named in
# SUITE_SERIAL runs with no other test beside it.
#
# A process whose cases all skipped ends with SUITE_SKIPPED_STATUS where
# the binary has no network namespace of its own (tests/main/TestMain.cpp),
# and ctest shows the test as skipped; one in which some cases passed
# passes.
#
# Reads: SUITE_BINARY, SUITE_OUTPUT, SUITE_LABEL, SUITE_COST, SUITE_ALONE, SUITE_SERIAL,
# SUITE_FIRST (suites known to take long, which start first), SUITE_TIMEOUT
# (per case), SUITE_TIMEOUT_CAP (per suite process) and SUITE_SKIPPED_STATUS.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${SUITE_BINARY}" --gtest_list_tests
    OUTPUT_VARIABLE suite_listing ERROR_VARIABLE suite_errors
    RESULT_VARIABLE suite_result TIMEOUT 120)
if(NOT suite_result EQUAL 0)
    message(FATAL_ERROR "${SUITE_BINARY} --gtest_list_tests failed (${suite_result}):\n"
                        "${suite_listing}${suite_errors}")
endif()

# The listing: "Suite.  # TypeParam = ..." on a line of its own, then
# "  Case  # GetParam() = ..." for each of its cases.
string(REPLACE ";" "\\;" suite_listing "${suite_listing}")
string(REPLACE "\n" ";" suite_lines "${suite_listing}")
set(suite_names "")
set(suite_current "")
foreach(line IN LISTS suite_lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line STREQUAL "")
        continue()
    endif()
    if(line MATCHES "^([^ ].*)\\.$")
        set(suite_current "${CMAKE_MATCH_1}")
        list(APPEND suite_names "${suite_current}")
        set(suite_cases_${suite_current} "")
    elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite_current STREQUAL "")
        list(APPEND suite_cases_${suite_current} "${CMAKE_MATCH_1}")
    endif()
endforeach()

set(suite_script "")
macro(suite_add name filter count)
    math(EXPR cost "${SUITE_COST} + ${count}")
    if(suite IN_LIST SUITE_FIRST)
        math(EXPR cost "${cost} + 100")
    endif()
    math(EXPR timeout "${SUITE_TIMEOUT} * ${count}")
    if(timeout GREATER SUITE_TIMEOUT_CAP)
        set(timeout ${SUITE_TIMEOUT_CAP})
    endif()
    if(timeout LESS SUITE_TIMEOUT)
        set(timeout ${SUITE_TIMEOUT})
    endif()
    set(serial "")
    if("${name}" IN_LIST SUITE_SERIAL)
        set(serial " RUN_SERIAL TRUE")
    endif()
    string(APPEND suite_script
        "add_test([==[${name}]==] [==[${SUITE_BINARY}]==] [==[--gtest_filter=${filter}]==]"
        " --gtest_brief=1)\n"
        "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${SUITE_LABEL}]==]"
        " TIMEOUT ${timeout} COST ${cost} SKIP_RETURN_CODE ${SUITE_SKIPPED_STATUS}${serial})\n")
endmacro()
foreach(suite IN LISTS suite_names)
    set(cases "")
    foreach(case IN LISTS suite_cases_${suite})
        # Disabled cases stay out, as gtest leaves them out of a run.
        if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
            list(APPEND cases "${case}")
        endif()
    endforeach()
    list(LENGTH cases count)
    if(count EQUAL 0)
        continue()
    endif()
    if(suite IN_LIST SUITE_ALONE)
        foreach(case IN LISTS cases)
            suite_add("${suite}.${case}" "${suite}.${case}" 1)
        endforeach()
    else()
        suite_add("${suite}" "${suite}.*" ${count})
    endif()
endforeach()
file(WRITE "${SUITE_OUTPUT}" "${suite_script}")
