# The Win32 port's test and benchmark, for a Windows build that has kelvarin_platform_win and
# GoogleTest's targets. Both run under Wine through tests/windows/port-test, which starts the
# simulated device on Linux first.
add_executable(test_win_serial_port ${CMAKE_CURRENT_LIST_DIR}/test_win_serial_port.cpp)
target_include_directories(test_win_serial_port PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_win_serial_port PRIVATE kelvarin_platform_win GTest::gtest_main)

add_executable(bench_win_serial_port
               ${CMAKE_CURRENT_LIST_DIR}/../../bench/windows/bench_win_serial_port.cpp)
target_include_directories(bench_win_serial_port PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_win_serial_port PRIVATE kelvarin_platform_win)
