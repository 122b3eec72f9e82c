#pragma once

// Kernel packet loss for tests and benchmarks: a private network namespace
// with lo up at MTU 1500 without segmentation offload (so TCP's packets are
// as large as the datagram transport's), and one nftables rule on the input
// hook that drops a share of UDP and TCP packets at random ("numgen random
// mod 100 < N drop"). The kernel here has no netem, so the loss is nft's.
//
// Needs root and nft. The namespace is the calling thread's (for a process
// that has only that thread, the process's): a test enters it in a forked
// child, a benchmark program once for its whole run.

#include <stdint.h>

#include <string>

namespace zeltest {

// Enters the namespace on the first call; later calls give the first
// answer. Empty when it is entered, else why not.
const std::string& enterLossyNet();
// Whether segmentation offload could be switched off on lo.
bool lossyNetOffloadOff();
// Switches lo's segmentation offloads (TSO, GSO, UDP segmentation) on, as
// a machine's lo has them, or off again; false when one was refused. Under
// loss they stay off: a run crossing lo whole would meet the rule as one.
bool setLossyNetOffload(bool on);
// Replaces the ruleset: percent of the UDP and TCP packets arriving are
// dropped (0: none). False when nft refused.
bool setLossyNetLoss(int percent);

// The UDP counters of the calling thread's network namespace ("Udp:" of
// /proc/net/snmp). In the lossy one, what the rule dropped is what was
// sent less what reached a socket (taken, or refused with its receive
// buffer full) or a closed port.
struct UdpCounters {
  uint64_t outDatagrams = 0;
  uint64_t inDatagrams = 0;
  uint64_t inErrors = 0;  // rcvbufErrors among them
  uint64_t rcvbufErrors = 0;
  uint64_t noPorts = 0;
  uint64_t dropped() const { return outDatagrams - inDatagrams - inErrors - noPorts; }
};
// False when they could not be read.
bool readUdpCounters(UdpCounters* out);

}  // namespace zeltest
