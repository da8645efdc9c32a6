# The terminal session in a real (pseudo-)terminal: the console demo run as a
# shell runs a job, its whole output on a normal run compared byte for byte,
# and the terminal's settings after an end by Ctrl+C, SIGTERM and SIGHUP and
# around Ctrl+Z compared with those before.
add_test(NAME terminal_session_in_a_pty
         COMMAND /usr/bin/python3 ${_dir}/session_pty_test.py $<TARGET_FILE:console_demo>
                 ${TOV_TEST_DATA}/terminal/demo_pty.bin)
set_tests_properties(terminal_session_in_a_pty PROPERTIES TIMEOUT 180)
