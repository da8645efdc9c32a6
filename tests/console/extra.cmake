# console_demo: tries the console by hand or in tmux (not run by ctest).
add_executable(console_demo ${_dir}/console_demo.cc)
target_link_libraries(console_demo PRIVATE ${TOV_ALL_LIBS})

# The demo on a pipe: questions as lines, answers from the bytes of standard
# input, end of input answering Esc, no escape sequences.
add_test(NAME console_demo_on_a_pipe
         COMMAND sh ${_dir}/demo_pipe_test.sh $<TARGET_FILE:console_demo>)
