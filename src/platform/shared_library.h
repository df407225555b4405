// Libraries that only some of the program's work needs (HTTP, update
// signatures, the tray's item) are opened at their first use instead of
// being linked: each linked library is mapped and relocated before main()
// and sits in the process's global scope, where it slows every later symbol
// lookup, so the window would start later for libraries it never uses.
#pragma once

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace tallowick::platform {

// One function taken from a library: its name and the pointer that receives
// its address. Made with library_function().
struct LibraryFunction {
  const char* name;
  void* pointer;
  void (*assign)(void* pointer, void* address);
};

// The pointer's type is the function's own, from the library's header
// (`decltype(&curl_easy_init)`), so that calls through it are checked as
// direct calls would be.
template <class F>
  requires std::is_function_v<F>
LibraryFunction library_function(const char* name, F*& pointer) {
  return {name, &pointer, [](void* p, void* address) { *static_cast<F**>(p) = reinterpret_cast<F*>(address); }};
}

// Opens the library by its soname for the rest of the process, its symbols
// kept to itself, and sets the pointer of each function. Fails, setting none,
// with "cannot load <soname>: <the loader's reason>" when the library or one
// of the functions is missing. Callers keep the outcome in a function-local
// static, which opens the library once even when threads race for it.
Result<void> open_shared_library(const char* soname, std::initializer_list<LibraryFunction> functions);

// A library's functions as a table of pointers, `Table`, which `open` fills
// with open_shared_library(): the table, or why the library could not be
// opened.
template <class Table, class Open>
Result<Table> library_table(Open open) {
  Table table;
  if (auto opened = open(table); !opened) return fail(std::move(opened).error());
  return table;
}

}  // namespace tallowick::platform
