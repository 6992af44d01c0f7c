#include "platform/qt/PortEvents.h"

#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <map>
#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fnmatch.h>
#else
#include <QSerialPortInfo>
#endif
#ifdef KELVARIN_HAVE_LIBUDEV
#include <libudev.h>
#include <unistd.h>
#endif

namespace kelvarin {

namespace fs = std::filesystem;

#ifdef KELVARIN_HAVE_LIBUDEV
// udev's monitor for ttys. libudev makes a monitor even where udev does not run, one that
// never hears a thing; as libudev itself does, udev is taken to run when its control socket
// is there.
class PortEvents::Udev {
  public:
    static std::unique_ptr<Udev> open() {
        if (::access("/run/udev/control", F_OK) != 0) {
            return nullptr;
        }
        auto opened = std::make_unique<Udev>();
        opened->udev_ = udev_new();
        if (opened->udev_ != nullptr) {
            opened->monitor_ = udev_monitor_new_from_netlink(opened->udev_, "udev");
        }
        if (opened->monitor_ == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(opened->monitor_, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(opened->monitor_) < 0 ||
            udev_monitor_get_fd(opened->monitor_) < 0) {
            return nullptr;
        }
        return opened;
    }
    Udev() = default;
    Udev(const Udev&) = delete;
    Udev& operator=(const Udev&) = delete;
    ~Udev() {
        if (monitor_ != nullptr) {
            udev_monitor_unref(monitor_);
        }
        if (udev_ != nullptr) {
            udev_unref(udev_);
        }
    }

    int fd() const { return udev_monitor_get_fd(monitor_); }
    // Takes every event waiting; what they say is read again by whoever lists the ports.
    void drain() {
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            udev_device_unref(device);
        }
    }

  private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};
#else
class PortEvents::Udev {
  public:
    static std::unique_ptr<Udev> open() { return nullptr; }
    int fd() const { return -1; }
    void drain() {}
};
#endif

PortEvents::PortEvents(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
    gather_.setSingleShot(true);
    gather_.setInterval(kGather);
    connect(&gather_, &QTimer::timeout, this, &PortEvents::tell);
    for (size_t i = 0; i < again_.size(); ++i) {
        again_[i].setSingleShot(true);
        again_[i].setInterval(kAgainAfter[i]);
        connect(&again_[i], &QTimer::timeout, this, &PortEvents::tell);
    }
    connect(&folders_, &QFileSystemWatcher::directoryChanged, this, &PortEvents::somethingChanged);
    watchFolders();

    if (setup_.udev) {
        udev_ = Udev::open();
    }
    if (udev_) {
        source_ = SystemSource::Udev;
        udevNotifier_ = std::make_unique<QSocketNotifier>(udev_->fd(), QSocketNotifier::Read);
        connect(udevNotifier_.get(), &QSocketNotifier::activated, this, [this] {
            udev_->drain();
            somethingChanged();
        });
    } else if (setup_.pollWithoutUdev) {
        source_ = SystemSource::Poll;
        lastPolled_ = polledNamesNow();
        connect(&poll_, &QTimer::timeout, this, &PortEvents::poll);
        poll_.start(kPollEvery);
    }
}

PortEvents::~PortEvents() = default;

std::vector<std::string> PortEvents::watchedFolders() const {
    std::vector<std::string> watched;
    for (const QString& folder : folders_.directories()) {
        watched.push_back(folder.toStdString());
    }
    std::sort(watched.begin(), watched.end());
    return watched;
}

void PortEvents::somethingChanged() {
    watchFolders();  // a folder that has just been made is watched before the ports are listed
    if (!gather_.isActive()) {
        gather_.start();
    }
    if (source_ == SystemSource::Udev) {
        return;  // udev tells again itself, once it has made the links and published the rest
    }
    for (QTimer& again : again_) {
        again.start();
    }
}

void PortEvents::tell() {
    emit changed();
    watchFolders();  // the listing may have led to other folders
}

void PortEvents::watchFolders() {
    QStringList wanted;
    for (const std::string& folder : setup_.folders()) {
        wanted.append(QString::fromStdString(folder));
    }
    QStringList unwanted;
    for (const QString& folder : folders_.directories()) {
        if (!wanted.contains(folder)) {
            unwanted.append(folder);
        }
    }
    if (!unwanted.isEmpty()) {
        folders_.removePaths(unwanted);
    }
    QStringList added;
    for (const QString& folder : wanted) {
        if (!folders_.directories().contains(folder) && !added.contains(folder)) {
            added.append(folder);
        }
    }
    if (!added.isEmpty()) {
        folders_.addPaths(added);  // one that has gone meanwhile is left out, and asked again
    }
}

void PortEvents::poll() {
    std::vector<std::string> names = polledNamesNow();
    if (names != lastPolled_) {
        lastPolled_ = std::move(names);
        somethingChanged();
    }
}

std::vector<std::string> PortEvents::polledNamesNow() const {
    std::vector<std::string> names;
#ifdef Q_OS_UNIX
    // One read of each folder, whatever number of wildcards name it.
    std::map<std::string, std::vector<std::string>> wildcardsIn;
    for (const std::string& name : setup_.polledNames) {
        const fs::path path(name);
        wildcardsIn[path.parent_path().string()].push_back(path.filename().string());
    }
    for (const auto& [folder, wildcards] : wildcardsIn) {
        DIR* entries = ::opendir(folder.c_str());
        if (entries == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(entries)) {
            for (const std::string& wildcard : wildcards) {
                if (::fnmatch(wildcard.c_str(), entry->d_name, FNM_PERIOD) == 0) {
                    names.push_back(folder + "/" + entry->d_name);
                    break;
                }
            }
        }
        ::closedir(entries);
    }
#else
    // No /dev to read: the port list itself, which Windows keeps in its registry.
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        names.push_back(port.portName().toStdString());
    }
#endif
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kelvarin
