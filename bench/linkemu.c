/* A slow, lossy network link between two network namespaces, for the
 * benchmark's shaped rows (this kernel has no netem).
 *
 *   linkemu -n NETNS [-a NAME] [-b NAME] [-r KBIT] [-d MS] [-q PACKETS]
 *           [-l PPM] [-s SEED] [-c BYTES] [-t SECONDS]
 *
 * Creates the TUN device NAME of -a (default lnk0) in the network namespace
 * of the file NETNS (such as /proc/PID/ns/net) and the one of -b (default
 * lnk1) in its own, prints "ready", and forwards every packet read from one
 * device to the other. Each direction on its own behaves like one link:
 *
 *   - loss: a packet is dropped with probability PPM / 1e6 (-l);
 *   - a queue: packets wait for the link to be free; one that would find
 *     more than PACKETS full-size packets' worth ahead of it is dropped (-q,
 *     tail drop);
 *   - rate: a packet occupies the link for its size at KBIT kbit/s (-r);
 *   - delay: it arrives DELAY ms after it has left the queue (-d: half the
 *     round-trip time).
 *
 * -c BYTES: once one TCP connection has carried BYTES of payload from the
 * -b side to the -a side, a reset is sent to the -b side's end of it (the
 * server's), so the connection breaks there the way a dropped NAT entry or
 * a restarted proxy breaks it; the -a side learns it at its next packet.
 * One cut per arming. SIGUSR1 arms the cut, SIGUSR2 disarms it; both start
 * the loss sequence again from SEED (-s), so runs compare like for like.
 *
 * The program ends on SIGTERM or SIGINT, or after SECONDS (-t, default
 * 1800), and then prints what each direction carried and dropped. It needs
 * CAP_NET_ADMIN in both namespaces; the addresses are the caller's to set.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { kSlots = 8192, kSlotBytes = 2048, kFullPacket = 1500, kFlows = 64 };

struct Packet {
  uint64_t due; /* when it reaches the other side, ns */
  uint16_t len;
  unsigned char data[kSlotBytes];
};

struct Direction {
  const char* name;
  int from, to;
  struct Packet* ring;
  size_t head, count;
  uint64_t linkFree; /* when the link has sent everything queued, ns */
  uint64_t carried, lost, queueDrops, overflow;
};

struct Flow {
  uint32_t key;
  uint64_t bytes;
};

static volatile sig_atomic_t stopping, armRequest, disarmRequest;
static uint64_t rateBps = 20000000, delayNs = 40000000, queueBytes = 128 * kFullPacket;
static uint32_t lossPpm = 5000;
static uint64_t seed = 1, rng;
static uint64_t cutBytes;
static int armed;
static struct Flow flows[kFlows];
static size_t flowCount;

static void onSignal(int sig) {
  if (sig == SIGUSR1) {
    armRequest = 1;
  } else if (sig == SIGUSR2) {
    disarmRequest = 1;
  } else {
    stopping = 1;
  }
}

static uint64_t now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* xorshift64*: small, fast, and the same sequence for the same seed. */
static uint32_t nextRandom(void) {
  rng ^= rng >> 12;
  rng ^= rng << 25;
  rng ^= rng >> 27;
  return (uint32_t)((rng * 2685821657736338717ull) >> 32);
}

static int openTun(const char* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static uint16_t get16(const unsigned char* p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint32_t get32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static void put16(unsigned char* p, uint16_t v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
static void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (24 - 8 * i));
}

static uint32_t sum16(const unsigned char* p, size_t n, uint32_t sum) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += get16(p + i);
  if (n & 1) sum += (uint32_t)p[n - 1] << 8;
  return sum;
}

static uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return (uint16_t)~sum;
}

/* Sends a reset to the sender of the TCP segment `p` (IPv4, from the -b
 * side) through `fd`, as if its peer had sent it: the sequence number is the
 * one the sender expects next (the segment's acknowledgement), so the
 * sender's kernel takes it at once. */
static void resetSender(int fd, const unsigned char* p, size_t ihl, size_t payload) {
  const unsigned char* tcp = p + ihl;
  unsigned char r[40];
  memset(r, 0, sizeof r);
  r[0] = 0x45;
  put16(r + 2, sizeof r);
  put16(r + 6, 0x4000); /* don't fragment */
  r[8] = 64;
  r[9] = 6;
  memcpy(r + 12, p + 16, 4); /* from the segment's destination */
  memcpy(r + 16, p + 12, 4); /* to its source */
  put16(r + 10, fold(sum16(r, 20, 0)));
  unsigned char* t = r + 20;
  put16(t, get16(tcp + 2));
  put16(t + 2, get16(tcp));
  put32(t + 4, get32(tcp + 8));
  put32(t + 8, get32(tcp + 4) + (uint32_t)payload);
  t[12] = 5 << 4;
  t[13] = 0x14; /* RST, ACK */
  uint32_t pseudo = sum16(r + 12, 8, 0) + 6 + 20;
  put16(t + 16, fold(sum16(t, 20, pseudo)));
  if (write(fd, r, sizeof r) < 0) perror("linkemu: write reset");
}

/* Counts the TCP payload of a packet going from the -b side to the -a side
 * and cuts its connection once it has carried cutBytes. */
static void watchForCut(const unsigned char* p, size_t len, int bSide) {
  if (!armed || len < 40 || (p[0] >> 4) != 4 || p[9] != 6) return;
  size_t ihl = (size_t)(p[0] & 15) * 4;
  size_t total = get16(p + 2);
  if (ihl < 20 || total > len || total < ihl + 20) return;
  size_t doff = (size_t)(p[ihl + 12] >> 4) * 4;
  if (total < ihl + doff) return;
  size_t payload = total - ihl - doff;
  if (payload == 0) return;
  uint32_t key = get32(p + ihl); /* both ports */
  size_t i = 0;
  while (i < flowCount && flows[i].key != key) ++i;
  if (i == flowCount) {
    if (flowCount == kFlows) return;
    flows[flowCount].key = key;
    flows[flowCount++].bytes = 0;
  }
  flows[i].bytes += payload;
  if (flows[i].bytes >= cutBytes) {
    fprintf(stderr, "linkemu: cut the connection to port %u after %llu bytes\n",
            (unsigned)get16(p + ihl + 2), (unsigned long long)flows[i].bytes);
    resetSender(bSide, p, ihl, payload);
    armed = 0;
  }
}

static void enqueue(struct Direction* d, const unsigned char* p, size_t len, uint64_t t) {
  if (lossPpm > 0 && nextRandom() % 1000000u < lossPpm) {
    ++d->lost;
    return;
  }
  uint64_t backlog = d->linkFree > t ? d->linkFree - t : 0;
  if (backlog * rateBps / 8000000000u + len > queueBytes) {
    ++d->queueDrops;
    return;
  }
  if (d->count == kSlots) {
    ++d->overflow;
    return;
  }
  uint64_t start = d->linkFree > t ? d->linkFree : t;
  d->linkFree = start + (uint64_t)len * 8u * 1000000000u / rateBps;
  struct Packet* slot = &d->ring[(d->head + d->count) % kSlots];
  slot->due = d->linkFree + delayNs;
  slot->len = (uint16_t)len;
  memcpy(slot->data, p, len);
  ++d->count;
}

static void deliver(struct Direction* d, uint64_t t) {
  while (d->count > 0 && d->ring[d->head].due <= t) {
    struct Packet* slot = &d->ring[d->head];
    if (write(d->to, slot->data, slot->len) >= 0) ++d->carried;
    d->head = (d->head + 1) % kSlots;
    --d->count;
  }
}

static void usage(void) {
  fprintf(stderr,
          "usage: linkemu -n NETNS [-a NAME] [-b NAME] [-r KBIT] [-d MS] [-q PACKETS] [-l PPM] "
          "[-s SEED] [-c BYTES] [-t SECONDS]\n");
  exit(2);
}

int main(int argc, char** argv) {
  const char* netns = NULL;
  const char* nameA = "lnk0";
  const char* nameB = "lnk1";
  unsigned long limit = 1800;
  int opt;
  while ((opt = getopt(argc, argv, "n:a:b:r:d:q:l:s:c:t:")) != -1) {
    switch (opt) {
      case 'n':
        netns = optarg;
        break;
      case 'a':
        nameA = optarg;
        break;
      case 'b':
        nameB = optarg;
        break;
      case 'r':
        rateBps = strtoull(optarg, NULL, 10) * 1000u;
        break;
      case 'd':
        delayNs = strtoull(optarg, NULL, 10) * 1000000u;
        break;
      case 'q':
        queueBytes = strtoull(optarg, NULL, 10) * kFullPacket;
        break;
      case 'l':
        lossPpm = (uint32_t)strtoul(optarg, NULL, 10);
        break;
      case 's':
        seed = strtoull(optarg, NULL, 10);
        break;
      case 'c':
        cutBytes = strtoull(optarg, NULL, 10);
        break;
      case 't':
        limit = strtoul(optarg, NULL, 10);
        break;
      default:
        usage();
    }
  }
  if (netns == NULL || rateBps == 0) usage();
  rng = seed ? seed : 1;

  int here = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int there = open(netns, O_RDONLY | O_CLOEXEC);
  if (here < 0 || there < 0 || setns(there, CLONE_NEWNET) < 0) {
    perror("linkemu: namespace");
    return 1;
  }
  int fdA = openTun(nameA);
  if (setns(here, CLONE_NEWNET) < 0) {
    perror("linkemu: back to its own namespace");
    return 1;
  }
  int fdB = openTun(nameB);
  if (fdA < 0 || fdB < 0) {
    perror("linkemu: TUN device");
    return 1;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGUSR1, &sa, NULL);
  sigaction(SIGUSR2, &sa, NULL);

  struct Direction dirs[2] = {
      {.name = "a->b", .from = fdA, .to = fdB},
      {.name = "b->a", .from = fdB, .to = fdA},
  };
  for (int i = 0; i < 2; ++i) {
    dirs[i].ring = calloc(kSlots, sizeof(struct Packet));
    if (dirs[i].ring == NULL) return 1;
  }
  armed = cutBytes > 0;
  printf("ready\n");
  fflush(stdout);

  const uint64_t end = now() + (uint64_t)limit * 1000000000u;
  unsigned char buf[kSlotBytes];
  while (!stopping) {
    if (armRequest || disarmRequest) {
      armed = armRequest && cutBytes > 0;
      armRequest = disarmRequest = 0;
      flowCount = 0;
      rng = seed ? seed : 1;
    }
    uint64_t t = now();
    if (t >= end) {
      fprintf(stderr, "linkemu: time limit of %lu s reached\n", limit);
      break;
    }
    deliver(&dirs[0], t);
    deliver(&dirs[1], t);
    uint64_t wake = end;
    for (int i = 0; i < 2; ++i) {
      if (dirs[i].count > 0 && dirs[i].ring[dirs[i].head].due < wake)
        wake = dirs[i].ring[dirs[i].head].due;
    }
    struct timespec wait = {0, 0};
    if (wake > t) {
      wait.tv_sec = (time_t)((wake - t) / 1000000000u);
      wait.tv_nsec = (long)((wake - t) % 1000000000u);
    }
    struct pollfd fds[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
    int n = ppoll(fds, 2, &wait, NULL);
    if (n < 0) {
      if (errno == EINTR) continue;
      perror("linkemu: ppoll");
      return 1;
    }
    t = now();
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      for (;;) {
        ssize_t len = read(dirs[i].from, buf, sizeof buf);
        if (len <= 0) break;
        if (i == 1) watchForCut(buf, (size_t)len, fdB);
        enqueue(&dirs[i], buf, (size_t)len, t);
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    fprintf(stderr, "linkemu: %s carried %llu, lost %llu, queue drops %llu, overflow %llu\n",
            dirs[i].name, (unsigned long long)dirs[i].carried, (unsigned long long)dirs[i].lost,
            (unsigned long long)dirs[i].queueDrops, (unsigned long long)dirs[i].overflow);
  }
  return 0;
}
