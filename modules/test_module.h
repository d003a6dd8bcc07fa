/* Commands of the test module the suite builds (testmodulex86_64.so). */
#ifndef DOZIVE_TEST_MODULE_H
#define DOZIVE_TEST_MODULE_H

/* Returns argument (command - TM_ECHO_ARG0), for commands 100 to 115. */
#define TM_ECHO_ARG0 100
/* syscall(arg0, arg1, ..., arg15, 0) and returns its result. */
#define TM_SYSCALL 1
/* Returns the float bits of arg0 * arg1 (both float bits). */
#define TM_MULTIPLY_FLOATS 2
/* Returns how many times dllEntry ran with a non-null system call. */
#define TM_ENTRY_COUNT 3

#endif
