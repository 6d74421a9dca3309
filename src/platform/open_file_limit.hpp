// The process's limit on open files. A run may hold many files open at once (a
// partitioned workbook output holds two per workbook until it is saved), so the
// programs raise the soft limit, often 1024, to the hard limit the system sets.
// Call at program start, before threads are started.
#pragma once

namespace kx {

void raise_open_file_limit();

}  // namespace kx
