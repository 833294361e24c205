#pragma once
// Counts every heap allocation of the process through the replaced global
// operator new (the engine library's allocations included).
namespace q72bench {
unsigned long long allocation_count();
}
