#pragma once
// A private folder of a test or a benchmark, made fresh (mkdtemp) under $TMPDIR or /tmp and
// removed with everything in it at the end, read-only subfolders too. VELMORA_KEEP_TEMP=1 in the
// environment keeps every one (their paths said on stderr), to look at what a failure left.
#include <string>

namespace support {

class TempFolder {
  public:
    // Named `prefix`-XXXXXX in `parent`, or in $TMPDIR (else /tmp) when `parent` is empty; Path()
    // is empty when it could not be made.
    explicit TempFolder(const std::string& prefix = "velmora", const std::string& parent = "");
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    // The path of `name` inside it.
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Lets other users in to read (0755): nginx's workers, the postgres user.
    bool ShareWithOtherUsers() const;
    // Leaves it in place at the end (a failed test's logs); the caller says where.
    void Keep() { keep_ = true; }

  private:
    void Remove();

    std::string path_;
    bool keep_ = false;
    bool keptByRequest_ = false;  // VELMORA_KEEP_TEMP
};

}  // namespace support
