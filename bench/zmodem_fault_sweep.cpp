// A long sweep of line faults between the ZMODEM engine and lrzsz: for each seed and direction, bytes are
// flipped, dropped or inserted at random along a 100 KB transfer. Every transfer must either deliver the file
// byte for byte or end with a non-zero exit code; the count of "exit 0 with a wrong file" must stay 0.
//
//   zmodem_fault_sweep [seeds] [faults per MB]     (default 200 seeds, 20 faults per MB)
#include "../tests/transfer/LrzszPeer.h"
#include "../tests/transfer/ZmodemLineFault.h"
#include "transfer/SerZmodem.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace lrzsz;
using zmodemtest::LineFault;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const double rate = (argc > 2 ? std::atof(argv[2]) : 20.0) / 1e6;
    const QByteArray content = randomBytes(100000, 99);
    int complete = 0, failedCleanly = 0, wrong = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        for (bool upload : { false, true }) {
            QTemporaryDir ours, theirs;
            QFile f((upload ? ours.path() : theirs.path()) + "/data.bin");
            if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
                return 1;
            f.close();
            LineFault fault{ upload ? Direction::ToPeer : Direction::ToEngine, LineFault::Kind(seed % 3), -1, rate,
                uint32_t(seed) };
            LrzszPeer peer(fault.mangler());
            TSerZModem zm;
            zm.SetTimeout(1000);
            zm.SetMode(upload ? tmUpload : tmDownload);
            if (upload)
                zm.SetFiles({ ours.path() + "/data.bin" });
            else
                zm.SetTargetFolder(ours.path());
            if (upload)
                peer.start("rz", { "-q", "-t", "10" }, theirs.path());
            else
                peer.start("sz", { "-q", "-t", "10", "data.bin" }, theirs.path());
            zm.SetComm(&peer.port());
            zm.Execute();
            int exitCode = waitForTransferEnd(zm, 120000);
            peer.wait(20000);
            QFile out((upload ? theirs.path() : ours.path()) + "/data.bin");
            bool identical = out.open(QIODevice::ReadOnly) && out.readAll() == content;
            bool listedWrong = false;
            for (const QString& path : zm.Files()) {
                QFile listed(path);
                listedWrong |= !listed.open(QIODevice::ReadOnly) || listed.readAll() != content;
            }
            if ((exitCode == 0 && !identical) || listedWrong) {
                ++wrong;
                std::printf("seed %d %s: exit %d with a wrong file\n", seed, upload ? "upload" : "download", exitCode);
            } else if (exitCode == 0) {
                ++complete;
            } else {
                ++failedCleanly;
            }
        }
    }
    std::printf("%d transfers, %.0f faults per MB: %d complete and identical, %d ended non-zero, %d wrong with "
                "exit 0\n",
        2 * seeds, rate * 1e6, complete, failedCleanly, wrong);
    return wrong == 0 ? 0 : 1;
}
