#pragma once
// Marks a printf-style function so the compiler checks its format against its arguments.
// The C99 format (%zu, %lld) is meant on every system: mingw's compiler reads plain
// "printf" as the older Microsoft one, so GCC is told "gnu_printf" (which clang does not
// know, where "printf" already means C99).
#if defined(__clang__)
#define STAMPLINE_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define STAMPLINE_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(gnu_printf, format_index, first_argument)))
#endif
