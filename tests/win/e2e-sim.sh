# Sourced by the end-to-end cases under Wine: test images and the simulator on the case's COM
# port. Expects sim (kilnwise-sim), link (the port's link in the prefix), work (a folder of the
# case) and a fail function; sets simpid.

# An Intel HEX image: data records and the end; "bad" spoils the checksum of record 3.
make_image() {  # file records [bad]
  python3 - "$1" "$2" "${3:-}" <<'PY'
import sys
path, count, bad = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "bad"
lines = []
for i in range(count):
    addr = i * 16
    data = bytes((addr + k * 7) & 0xFF for k in range(16))
    rec = bytes([16, (addr >> 8) & 0xFF, addr & 0xFF, 0]) + data
    checksum = (-sum(rec)) & 0xFF
    if bad and i == 2:
        checksum ^= 1
    lines.append(":" + rec.hex().upper() + "%02X" % checksum)
lines.append(":00000001FF")
open(path, "w", newline="").write("\r\n".join(lines) + "\r\n")
PY
}

start_sim() {  # sim options...
  "$sim" --verbose --link "$link" --record "$work/record.bin" "$@" >/dev/null 2>"$work/sim.log" &
  simpid=$!
  for _ in $(seq 200); do [ -e "$link" ] && return 0; sleep 0.05; done
  fail "the simulator made no port"
}

stop_sim() {
  kill -TERM "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  simpid=""
}
