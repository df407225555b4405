// The program's extension of WebKit's web process: WebKit loads it into each
// web process of the program's windows (new_web_context names its folder)
// before the process makes its first page.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // glibc serves blocks over 128 KiB from mappings of their own at first, and
  // raises that threshold to the size of each such block freed. The page's
  // start frees large ones early (font tables WebKit opens to look at and
  // closes again), after which blocks of the same size come from the heap,
  // whose pages stay with the process when freed in its middle: 2.7 MiB of
  // the interface's web process that nothing used. A fixed threshold (glibc's
  // first one) returns each large block to the system when it is freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}
