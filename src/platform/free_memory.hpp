#pragma once

namespace kx {

// For a long-lived program with bursts of work, such as the studio's runs. While work goes on, the
// allocator keeps freed pages a while for reuse; once it is over, freed pages go back to the
// system at once and what it holds free now is handed back.
void allocator_work_started();
void allocator_work_ended();
// For a thread that serves requests, after each one: while no work goes on, hands back what this
// thread's heap holds free (the allocator keeps a heap per thread).
void allocator_request_done();

}  // namespace kx
