/*
 * Drives the eject-volumes quick action against a kernel view built in a temporary folder.
 * LinuxVolumes reads the mount table and the sysfs tree from real files there, while tool runs go
 * to a fake process runner and the actions object comes from the base fixture. The `mounts` vector
 * is the master copy of the mount table: a test edits it and then calls writeMounts, and a
 * successful fake unmount does the same, so a later read of the file shows the volume gone.
 */
#include <filesystem>
#include <fstream>

#include "DesktopActionsFixture.h"
#include "platform/ChildProcess.h"
#include "platform/linux/LinuxVolumes.h"

namespace {

namespace fs = std::filesystem;

// A kernel's view in a folder: <root>/proc/mountinfo, <root>/proc/exe and the sysfs block
// tree with its class links.
class EjectVolumesTest : public DesktopActionsFixture {
protected:
    EjectVolumesTest() {
        root = log.home().path() + "/kernel";
        fs::create_directories(root + "/proc");
        fs::create_directories(root + "/sys/class/block");
        // Each disk comes before its partition, because partition() looks the disk's folder up in
        // `devices`. For an unknown disk the lookup would yield an empty string, and "sda1" would
        // be created at "/sda1".
        disk("sda", false, "pci0000:00/ata1");
        partition("sda", "sda1");
        disk("sdb", true, "pci0000:00/usb1/1-1");  // a stick: removable, on USB
        partition("sdb", "sdb1");
        disk("sdc", false, "pci0000:00/usb2/2-1");  // a USB disk that is not removable
        partition("sdc", "sdc1");
        // With sdd the four disks cover each mix of the two signs: neither (sda), both (sdb), USB
        // only (sdc), removable only (sdd). One sign is enough to count as external.
        disk("sdd", true, "pci0000:00/ata2");
        partition("sdd", "sdd1");
        fs::create_directories(root + "/media/u/DataX/bin");
        write(root + "/media/u/DataX/bin/Lumaro", "");
        // The link target decides which volume is our own: it lies in DataX, whose name begins
        // with that of its neighbour Data, so a bare prefix comparison would confuse the two.
        fs::create_symlink(root + "/media/u/DataX/bin/Lumaro", root + "/proc/exe");
        mounts = {{"/", "/dev/sda1"},
                  {"/proc", "proc"},
                  {"/media/u/Data", "/dev/sdb1"},
                  {"/media/u/DataX", "/dev/sdc1"},
                  {"/media/u/My\\040Disk", "/dev/sdd1"}};
        writeMounts();
    }
    // The bus shows only in the path of the device folder. The class entry is a link, so it has to
    // be resolved before the bus can be read from it.
    void disk(const std::string& name, bool removable, const std::string& bus) {
        const std::string device = root + "/sys/devices/" + bus + "/block/" + name;
        fs::create_directories(device);
        write(device + "/removable", removable ? "1\n" : "0\n");
        fs::create_symlink(device, root + "/sys/class/block/" + name);
        devices[name] = device;
    }
    // A partition folder sits inside its disk's folder and has no "removable" file of its own;
    // that fact has to be read from the folder above.
    void partition(const std::string& diskName, const std::string& name) {
        const std::string device = devices[diskName] + "/" + name;
        fs::create_directories(device);
        write(device + "/partition", "1\n");
        fs::create_symlink(device, root + "/sys/class/block/" + name);
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // Rewrites the whole file from `mounts`. The first entry becomes "20 1 8:1 / / rw,relatime
    // shared:1 - ext4 /dev/sda1 rw". The device number is the same on each line, so only the
    // source field after the dash tells the volumes apart.
    void writeMounts() {
        std::string text;
        int id = 20;
        for (const auto& [point, source] : mounts) {
            text += std::to_string(id++) + " 1 8:1 / " + point + " rw,relatime shared:1 - ext4 " + source + " rw\n";
        }
        write(root + "/proc/mountinfo", text);
    }
    void unmount(const std::string& device) {
        std::erase_if(mounts, [&](const auto& m) { return m.second == device; });
        writeMounts();
    }
    std::shared_ptr<platform::LinuxVolumes> volumes() {
        return std::make_shared<platform::LinuxVolumes>(
            processes, platform::LinuxVolumes::Roots{root + "/proc", root + "/sys/class/block"});
    }

    std::string root;
    std::map<std::string, std::string> devices;
    std::vector<std::pair<std::string, std::string>> mounts;
    platform::FakeProcessRunner processes;
};

TEST_F(EjectVolumesTest, ReadsBlockMountsAndTellsExternalOnes) {
    const auto listed = volumes()->mountedVolumes();
    ASSERT_TRUE(listed);
    // The proc mount is left out, as its source is no block device, and the escape \040 comes back
    // as a space. The last value is true for the system disk alone.
    const std::vector<platform::MountedVolume> expected = {
        {"/", "/", "/dev/sda1", true},
        {"/media/u/Data", "Data", "/dev/sdb1", false},
        {"/media/u/DataX", "DataX", "/dev/sdc1", false},
        {"/media/u/My Disk", "My Disk", "/dev/sdd1", false},
    };
    EXPECT_EQ(*listed, expected);
    EXPECT_EQ(volumes()->ownPath(), root + "/media/u/DataX/bin/Lumaro");
    // Without the " - " separator there is no source field to read, so the line gives no value.
    EXPECT_FALSE(platform::LinuxVolumes::parseMountInfoLine("20 1 8:1 / /x rw"));
    // A missing mountinfo is reported as no list, which differs from an empty one.
    EXPECT_FALSE(platform::LinuxVolumes({processes, {root + "/nowhere", root}}).mountedVolumes());
}

TEST_F(EjectVolumesTest, SkipsOurOwnVolumeAndCountsTheEjectFallback) {
    // Our program lies under ".../media/u/DataX"; ".../media/u/Data" beside it is still a candidate.
    std::vector<std::string> udisks;
    processes.respond(platform::LinuxVolumes::kUdisksctl, [&](const platform::ProcessRequest& request) {
        udisks.push_back(request.arguments[1] + " " + request.arguments[3]);
        // The stick unmounts; "My Disk" is busy.
        if (request.arguments[3] == "/dev/sdb1") {
            // Only the unmount verb changes the table; the power-off that follows also answers 0
            // but finds the mount already gone.
            if (request.arguments[1] == "unmount") unmount("/dev/sdb1");
            return platform::FakeProcessRunner::exited(0);
        }
        return platform::FakeProcessRunner::exited(1, "Error unmounting: target is busy");
    });
    // The fallback succeeds for "My Disk" by removing its mount, after udisksctl has failed on it.
    onProcess = [&](const std::string&, const std::vector<std::string>& args) {
        if (args[0] == "/media/u/My Disk") unmount("/dev/sdd1");
        return DesktopActions::Outcome{0, ""};
    };
    // The data volumes are mounted inside the fixture, where our program is.
    mounts = {{"/", "/dev/sda1"},
              {root + "/media/u/Data", "/dev/sdb1"},
              {root + "/media/u/DataX", "/dev/sdc1"},
              {"/media/u/My\\040Disk", "/dev/sdd1"}};
    writeMounts();
    auto actions = makeActions(volumes());
    EXPECT_EQ(actions->runQuickAction("qa.ejectVolumes"), "已弹出 2 块：Data、My Disk；自己所在的「DataX」已跳过");
    // "My Disk" gets no power-off, since its unmount failed, and /dev/sdc1 is not touched at all.
    EXPECT_EQ(udisks, (std::vector<std::string>{"unmount /dev/sdb1", "power-off /dev/sdb1", "unmount /dev/sdd1"}));
    EXPECT_EQ(processRuns, (std::vector<std::string>{"/usr/bin/eject /media/u/My Disk"}));
    EXPECT_EQ(lastTimeout, 6.0);
    EXPECT_EQ(log.count("弹出磁盘：候选 2 块（Data、My Disk），跳过自己所在的 1 块（DataX）"), 1u);
    EXPECT_EQ(log.count("弹出磁盘：完成 2 块（Data、My Disk）；仍在挂载 0 块（）"), 1u);
}

TEST_F(EjectVolumesTest, NothingEjectedOrNothingToEject) {
    processes.respondDefault(
        [](const platform::ProcessRequest&) { return platform::FakeProcessRunner::exited(1, "busy"); });
    mounts = {{"/", "/dev/sda1"}, {"/media/u/Data", "/dev/sdb1"}};
    writeMounts();
    auto actions = makeActions(volumes());
    // The failing tools leave the mount in the table, so the one candidate is reported as not
    // ejected.
    EXPECT_EQ(actions->runQuickAction("qa.ejectVolumes"),
              "一块都没弹掉（Data）—— 多半是有文件正被打开、或访达窗口正停在它上面；关掉再试一次");
    mounts = {{"/", "/dev/sda1"}};
    writeMounts();
    EXPECT_EQ(actions->runQuickAction("qa.ejectVolumes"), "没有可弹出的外置磁盘");
    // Made without a volumes object, the action says the list can't be read, not that there is
    // nothing to eject.
    EXPECT_EQ(makeActions()->runQuickAction("qa.ejectVolumes"), "读不到已挂载的宗卷列表");
}

}  // namespace
