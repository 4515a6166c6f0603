#include "bridge/spool_watch.hpp"

#include "bridge/records.hpp"
#include "bridge/spool.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/folder_watch.hpp"
#include "platform/regular_file.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace belnox::bridge {
namespace fs = std::filesystem;

namespace {

void pause_for(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// How long a file that cannot be claimed is tried again before it is taken without a claim.
constexpr double CLAIM_GRACE_SEC = 2.0;

}  // namespace

SpoolWatch::SpoolWatch(fs::path spool, double poll, bool own_only, double orphan_sec, Hooks hooks)
    : spool_(std::move(spool)),
      done_(spool_ / "done"),
      poll_(poll),
      own_only_(own_only),
      orphan_sec_(orphan_sec),
      hooks_(std::move(hooks)) {
    // One name for the folder however it was given (relative, through a link), so that a
    // file is known again in the next run.
    std::error_code ec;
    canonical_ = fs::weakly_canonical(fs::absolute(spool_, ec), ec);
    if (ec || canonical_.empty()) canonical_ = spool_.lexically_normal();
}

std::string SpoolWatch::key(const std::string& name) const {
    return path_text(canonical_ / text_path(name));
}

void SpoolWatch::claim_as(const std::string& owner) {
    claim_ = spool_ / "claimed" / text_path(owner);
}

fs::path SpoolWatch::where(const std::string& name) const {
    std::error_code ec;
    if (!claim_.empty()) {
        fs::path p = claim_ / text_path(name);
        if (fs::exists(fs::symlink_status(p, ec))) return p;
    }
    return spool_ / text_path(name);
}

std::optional<fs::path> SpoolWatch::claim(const fs::path& path, const std::string& name,
                                          const platform::FileIdentity& identity) {
    std::error_code ec;
    fs::create_directories(claim_, ec);
    const fs::path to = claim_ / text_path(name);
    // One step: of several runs renaming the same file, one succeeds, the others find it
    // gone. The name and the file time go with it.
    fs::rename(path, to, ec);
    if (!ec) {
        unclaimed_.erase(name);
        if (hooks_.claimed) hooks_.claimed(key(name), path_text(to));
        return to;
    }
    std::error_code gone;
    if (!fs::exists(fs::symlink_status(path, gone))) {
        // Taken by another program watching this folder: never this run's.
        seen_[name] = identity;
        log(format("別の BELNOX が先に取った合図ファイルです（こちらでは扱いません）: %s", name));
        return std::nullopt;
    }
    // Held by its writer (Windows), or the folder cannot be written: tried on the next pass,
    // and taken without a claim once that has gone on too long (a signal is not lost over
    // it; this run's journal still keeps it from being ordered twice here).
    const double now = now_epoch();
    auto [first, fresh] = unclaimed_.try_emplace(name, now);
    if (fresh) {
        log(
            format("合図ファイルをこの BELNOX の分として取れません（次の確認でまた試します）: "
                   "%s（%s）",
                   name, ec.message()));
        return std::nullopt;
    }
    if (now - first->second < CLAIM_GRACE_SEC) return std::nullopt;
    log(
        format("★合図ファイルを %.0f秒 取れないままのため、取らずに扱います（同じフォルダを見る別の"
               "BELNOX も扱うかもしれません）: %s（%s）",
               now - first->second, name, ec.message()));
    unclaimed_.erase(first);
    return path;
}

void SpoolWatch::remember(const std::set<std::string>& keys) {
    for (const auto& k : keys) {
        fs::path p = text_path(k);
        if (p.parent_path() != canonical_) continue;  // another spool folder's file
        std::string name = path_text(p.filename());
        seen_[name] = std::nullopt;
        leftover_.insert(name);
        earlier_.insert(name);
    }
}

// Handled files still in the folder (an earlier run's, or one another program held open):
// tried again on every pass until they go.
void SpoolWatch::leftovers() {
    std::set<std::string> names;
    names.swap(leftover_);
    for (const auto& name : names) dispose(where(name));
}

std::optional<std::string> SpoolWatch::error() const {
    std::lock_guard g(error_mu_);
    return error_;
}

void SpoolWatch::set_error(std::optional<std::string> why) {
    std::lock_guard g(error_mu_);
    if (why == error_) return;
    // Once per change of state, not on every pass.
    if (why)
        log(format("★合図フォルダを読めません（読めるようになるまで発注しません）: %s ／ %s",
                   path_text(spool_), *why));
    else if (error_)
        log(format("合図フォルダをまた読めるようになりました: %s", path_text(spool_)));
    error_ = std::move(why);
}

void SpoolWatch::dispose(const fs::path& path) {
    const std::string name = path_text(path.filename());
    auto failed = move_into(path, done_);
    if (!failed) {
        forget(name);
        gone_.insert(name);
        if (hooks_.disposed) hooks_.disposed(key(name), std::nullopt);
        return;
    }
    leftover_.insert(name);
    if (!stuck_.insert(name).second) return;  // said already
    const bool earlier_run = earlier_.count(name) > 0;
    if (hooks_.disposed) hooks_.disposed(key(name), failed);
    log(
        format("★%s合図ファイルを done に移せません（覚えておき、もう一度注文することは"
               "ありません。移せるまで試します）: %s（%s）",
               earlier_run ? "前の稼働で扱った" : "扱った", name, *failed));
}

void SpoolWatch::forget(const std::string& name) {
    seen_.erase(name);
    leftover_.erase(name);
    earlier_.erase(name);
    stuck_.erase(name);
}

bool SpoolWatch::taken_already(const fs::path& path, const std::string& name) {
    auto it = seen_.find(name);
    if (it == seen_.end()) {
        if (gone_.erase(name))
            log(format(
                "前に扱った名前の合図ファイルがまた置かれました（新しい合図として扱います）: "
                "%s",
                name));
        return false;
    }
    auto now = platform::file_identity(path);
    if (!now) return true;  // gone meanwhile: nothing to take
    if (!it->second) {
        it->second = now;  // an earlier run's file: the one lying here now
        return true;
    }
    if (it->second->same_file(*now)) {
        if (!(*it->second == *now))
            log(
                format("★扱った合図ファイルが書き換えられました（同じファイルのため、もう一度注文"
                       "することはありません）: %s",
                       name));
        it->second = now;  // said once per change
        return true;
    }
    log(format(
        "前に扱った名前の合図ファイルがまた置かれました（前のものとは別のファイルです。新しい合図と"
        "して扱います）: %s",
        name));
    forget(name);
    return false;
}

void SpoolWatch::sweep(const fs::path& path, const std::string& name) {
    auto mtime = file_mtime(path);
    if (!mtime) return;
    double age = now_epoch() - *mtime;
    if (age < orphan_sec_) return;
    log(format("未処理のまま %.0f分経過したため削除しました: %s", age / 60.0, name));
    foreign_.erase(name);
    seen_[name] = platform::file_identity(path);
    dispose(path);
}

void SpoolWatch::handle(fs::path path, const decision::Signals& signals, bool claimed) {
    std::string name = path_text(path.filename());
    if (seen_.count(name) || !hooks_.ready()) return;
    if (auto f = foreign_.find(name); f != foreign_.end()) {
        // Another program's file, unless a new one came under its name since.
        auto now = platform::file_identity(path);
        if (!now || !f->second || f->second->same_file(*now)) {
            sweep(path, name);
            return;
        }
        foreign_.erase(f);
    }
    SignalRead r = read_signal(path);
    if (r.not_regular) {
        // Swapped for something else since the listing.
        if (odd_.insert(name).second)
            log(format("合図ファイルではないため扱いません（普通のファイルではありません）: %s",
                       name));
        return;
    }
    if (!r.ok) {
        // Tried again on every pass (its writer may hold it), said once.
        if (unreadable_.insert(name).second)
            log(format("読み込みに失敗しました %s: %s", name, r.error));
        return;
    }
    unreadable_.erase(name);
    if (r.lines.size() < 2) {
        // Its writer may still be busy: a young file waits for the next pass.
        auto mtime = file_mtime(path);
        if (mtime && now_epoch() - *mtime < INCOMPLETE_GRACE) return;
        seen_[name] = r.identity;
        log(format("合図の形ではないため done に移します（%s）: %s",
                   r.lines.empty() ? "空のファイル" : "1行だけのファイル", name));
        dispose(path);
        return;
    }
    auto embedded = embedded_time(r.lines[0]);
    const std::string& text = r.lines[1];
    if (own_only_ && !claimed) {
        auto it = signals.find(family_of(text));
        if (it == signals.end() || !decision::get_bool(it->second, "enabled")) {
            foreign_[name] = r.identity;
            log(format("対象外のシグナルのため処理しません: %s", text));
            return;
        }
    }
    // The file's time as written, kept by the claim's rename.
    const auto mtime = file_mtime(path);
    if (!claimed && !claim_.empty()) {
        auto to = claim(path, name, r.identity);
        if (!to) return;
        path = std::move(*to);
    }
    seen_[name] = r.identity;
    auto sig_time = signal_time(embedded, mtime);
    std::optional<double> age;
    if (sig_time) age = now_epoch() - *sig_time;
    if (!hooks_.signal(path, key(name), text, sig_time, age)) {
        seen_.erase(name);  // not taken: looked at again later
        return;
    }
    dispose(path);
}

std::vector<std::string> SpoolWatch::listed(const fs::path& folder, std::error_code& ec) {
    std::vector<std::string> names;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        // UTF-8 names: any file a user drops here must not stop the pass.
        std::string name = path_text(it->path().filename());
        if (!is_signal_name(name) || taken_already(it->path(), name)) continue;
        // Never opened: a FIFO would hold this thread for good, a link may point anywhere.
        if (auto odd = platform::odd_kind(it->path()); !odd.empty()) {
            if (odd_.insert(name).second)
                log(format("合図ファイルではないため扱いません（%s）: %s", odd, name));
            continue;
        }
        odd_.erase(name);
        names.push_back(name);
    }
    return names;
}

bool SpoolWatch::pass(const std::atomic<bool>& stop) {
    std::error_code ec;
    std::vector<std::string> names = listed(spool_, ec);
    if (ec) {
        set_error(ec.message());
        return false;
    }
    set_error(std::nullopt);
    // Files this program folder claimed and did not finish (a run that ended without
    // warning, a signal not taken yet): first, they are the oldest.
    std::vector<std::string> mine;
    if (!claim_.empty()) {
        std::error_code none;
        if (fs::exists(claim_, none)) mine = listed(claim_, none);
    }
    if (!leftover_.empty()) leftovers();
    if (names.empty() && mine.empty() && hooks_.idle) hooks_.idle();
    const auto signals = hooks_.signals();
    for (const auto& name : order_pending(mine, claim_, *signals)) {
        if (stop) break;
        handle(claim_ / text_path(name), *signals, true);
    }
    for (const auto& name : order_pending(names, spool_, *signals)) {
        if (stop) break;
        handle(spool_ / text_path(name), *signals);
    }
    return true;
}

void SpoolWatch::run(const std::atomic<bool>& stop) {
    std::error_code ec;
    fs::create_directories(spool_, ec);  // the bridge says when watching starts
    // The folder's change notices are taken before the first pass: a file written while that
    // pass lists the folder then wakes the first wait instead of costing its whole timeout.
    platform::wait_change(spool_, 0);
    while (!stop) {
        bool listed = false;
        try {
            listed = pass(stop);
        } catch (const std::exception& e) {
            log(format("監視処理で例外が発生しました: %s", e.what()));
        }
        if (stop) break;
        if (!listed) {
            // Nothing to wait on: look again shortly (the folder may come back).
            pause_for(std::max(poll_, 0.5));
        } else if (!no_notices_) {
            if (platform::wait_change(spool_, 1000) == platform::Change::unavailable) {
                no_notices_ = true;
                log(format("変更通知が利用できないため %.2f秒間隔で確認します", poll_));
                pause_for(poll_);
            }
        } else {
            pause_for(poll_);
        }
    }
}

}  // namespace belnox::bridge
