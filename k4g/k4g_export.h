/* K4G_API marks the functions of the public headers: the only names that the shared libraries
 * export (everything else is built with hidden visibility). */
#ifndef K4G_K4G_EXPORT_H
#define K4G_K4G_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define K4G_API __attribute__((visibility("default")))
#else
#define K4G_API
#endif

/* C++ callers see every function as noexcept: none of them throws, whatever fails. */
#if defined(__cplusplus)
#define K4G_NOEXCEPT noexcept
#else
#define K4G_NOEXCEPT
#endif

#endif /* K4G_K4G_EXPORT_H */
