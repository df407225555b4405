// The process's standard input, output and error.
#pragma once

namespace tallowick::platform {

// Opens /dev/null in place of each standard stream that is closed. A start
// with a stream closed (`prog >&- 2>&-`, or a launcher that closes them) would
// otherwise give its number to the next file or socket opened, and whatever
// is written to that stream would land there: a warning went into the
// display's connection, which left the program waiting for an answer that
// never came. Called first, before anything else is opened.
void open_closed_standard_streams();

}  // namespace tallowick::platform
