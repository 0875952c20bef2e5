/* The read-only backends for cpio, rpm, Debian packages, ISO and SquashFS
 * images and lrzip against the real programs. */
#include "test-support.h"
