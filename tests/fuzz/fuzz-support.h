/* Shared by the fuzz targets. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <gio/gio.h>
#include "om-archive.h"

/* Once per process: criticals abort (they mean a fault of the program),
 * traces and warnings are dropped (they are the expected answer to bad
 * input, and slow the fuzzer down). */
void    fuzz_support_init          (void);

/* What the end of a listing does with the entries: sorting and indexing. */
void    fuzz_finish_listing        (OmArchive          *archive);

/* A file holding the data, readable under the returned path as long as it
 * is open; close the descriptor when done. */
int     fuzz_open_memory_file      (const std::uint8_t *data,
                                    size_t              size,
                                    char              **path);
