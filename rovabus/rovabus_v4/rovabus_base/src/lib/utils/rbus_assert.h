/* Checks of the bus library's internal contracts. They stay active in every build type
 * (unlike assert(), which release builds compile out): a broken contract stops the program. */
#ifndef RBUS_ASSERT_H
#define RBUS_ASSERT_H

/* Prints "<file>:<line>: <function>: Assertion `<text>' failed." on standard error and aborts. */
[[noreturn]] void rbus_assert_fail(const char *text, const char *file, int line, const char *function);

#define RBUS_ASSERT(cond)                                                      \
    do {                                                                       \
        if (!(cond))                                                           \
            rbus_assert_fail(#cond, __FILE__, __LINE__, __func__);             \
    } while (0)

/* Same, with the text to report given apart from the condition. */
#define RBUS_ASSERT_MSG(cond, text)                                            \
    do {                                                                       \
        if (!(cond))                                                           \
            rbus_assert_fail(text, __FILE__, __LINE__, __func__);              \
    } while (0)

#endif
