// Built when the ISAM engine is not part of the build: the engine column stays empty.
#include "bench/isam/store.h"

namespace qv::bench {
std::unique_ptr<Store> make_isam_store() { return nullptr; }
}  // namespace qv::bench
