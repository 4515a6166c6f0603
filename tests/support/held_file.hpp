#pragma once
// A file held by another program, the way a spreadsheet holds records2.csv on Windows: it
// stays where it is and can be read, but nothing can be written into it until released.
//
//   HeldFile held(records);      // appends fail from here …
//   held.release();              // … and work again (also at the end of the scope)
//
// On Linux the file is made immutable (the file system's "i" flag, which also stops root);
// where that flag is not available, a process without root has the file made read-only,
// and root gets a folder in the file's place (the file waiting beside it), which also
// refuses every write. how() names the way taken.

#include <filesystem>
#include <string>

namespace belnox::testing {

class HeldFile {
public:
    explicit HeldFile(std::filesystem::path file);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    void release();
    bool held() const { return way_ != Way::none; }
    std::string how() const;

private:
    enum class Way { none, immutable, read_only, folder };
    std::filesystem::path file_;
    Way way_ = Way::none;
};

}  // namespace belnox::testing
