/* Export marker of the library's API. Everything else is hidden. */
#ifndef TARVANE_EXPORT_H
#define TARVANE_EXPORT_H

#define TARVANE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define TARVANE_EXTERN_C extern "C"
#else
#define TARVANE_EXTERN_C
#endif

#define TARVANE_C_API TARVANE_EXTERN_C TARVANE_API

#endif
