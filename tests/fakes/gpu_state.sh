# GPU settings shared by the fake nvidia-smi, nvidia-settings and control helper. They live in
# $FAKE_DIR/gpu.state (shell assignments, written only by these fakes or by a test that wants
# another card) so that a write shows in the next read. Without FAKE_DIR nothing is kept.
gpu_state_load() {
  name="NVIDIA GeForce RTX 4070 SUPER"
  power_limit=250.00
  power_default=250.00
  power_min=175.00
  power_max=263.00
  persistence=Disabled
  fan_speed=31
  max_clock=3105
  clock_lock=
  core_offset=0
  mem_offset=0
  fan_state=0
  fan_target=31
  # Telemetry, as nvidia-smi prints it without units; a field may hold "[N/A]" or
  # "[Not Supported]" (the fake NVML answers NOT_SUPPORTED for both) or "!CODE" (the fake NVML
  # fails that call with NVML error CODE; nvidia-smi prints the text as it is).
  driver=620.73.04
  memory_total=12227
  memory_used=1850
  temperature=46
  utilization=9
  power_draw=54.32
  pcie_gen=5
  pcie_width=16
  clock_graphics=2580
  clock_memory=10501
  # Compute processes (all on GPU 0), one "pid, name, used MiB" line each, as nvidia-smi prints them.
  processes='4242, /usr/bin/blender, 1024'
  # GPUs (0: none) and the fan targets connected to each (nvidia-settings numbers fans across GPUs).
  gpu_count=1
  gpu0_fans=0
  gpu1_fans=
  # "no": the GPU listing says nothing about fans (as drivers that do not report the connection).
  # A GPU whose fan list is empty is listed as "Is not connected to any Fan.".
  list_fans=yes
  # 1: GPU 0 fell off the bus.
  gpu_lost=
  # 1: every telemetry reading moves the live figures, as under a game's load (gpu_state_vary).
  vary=
  if [ -n "${FAKE_DIR:-}" ] && [ -f "$FAKE_DIR/gpu.state" ]; then
    . "$FAKE_DIR/gpu.state"
  fi
}

gpu_state_save() {
  [ -n "${FAKE_DIR:-}" ] || return 0
  {
    # Keys only the fake NVML uses (nvml_*, one line each) are kept as they are.
    [ -f "$FAKE_DIR/gpu.state" ] && grep '^nvml_' "$FAKE_DIR/gpu.state"
    printf 'name=%s\n' "'$name'"
    for _v in power_limit power_default power_min power_max persistence fan_speed max_clock \
      clock_lock core_offset mem_offset fan_state fan_target driver memory_total memory_used \
      temperature utilization power_draw pcie_gen pcie_width clock_graphics clock_memory processes \
      gpu_count gpu0_fans gpu1_fans list_fans gpu_lost vary; do
      eval "printf '%s=%s\n' $_v \"'\$$_v'\""
    done
  } >"$FAKE_DIR/gpu.state.tmp" && mv "$FAKE_DIR/gpu.state.tmp" "$FAKE_DIR/gpu.state"
}

# With vary=1, moves the live figures by the count of telemetry readings so far (kept in
# $FAKE_DIR/vary.count): the utilisation runs through one, two and three digits, the others move
# within a few steps. The fake NVML library moves them by the same rules; a field that is not a
# number ("[N/A]", "!CODE") stays as it is.
gpu_state_vary() {
  [ -n "$vary" ] && [ -n "${FAKE_DIR:-}" ] || return 0
  _k=0
  [ -f "$FAKE_DIR/vary.count" ] && read -r _k <"$FAKE_DIR/vary.count"
  is_int "$_k" || _k=0
  echo $((_k + 1)) >"$FAKE_DIR/vary.count"
  is_int "$temperature" && temperature=$((temperature + _k % 7))
  is_int "$utilization" && utilization=$(((utilization + 37 * _k) % 101))
  is_int "${power_draw%.*}" && power_draw=$((${power_draw%.*} + _k % 13 * 7)).$((_k % 10))0
  is_int "$clock_graphics" && clock_graphics=$((clock_graphics - _k % 9 * 15))
  is_int "$clock_memory" && clock_memory=$((clock_memory + _k % 3 * 2))
  is_int "$memory_used" && memory_used=$((memory_used + _k % 20 * 37))
  is_int "$fan_speed" && fan_speed=$((fan_speed + _k % 5))
  return 0
}

# is_int TEXT [signed]: a plain decimal integer, with a leading "-" only when signed.
is_int() {
  _t=$1
  [ "${2:-}" = signed ] && _t=${_t#-}
  case "$_t" in
    "" | *[!0-9]*) return 1 ;;
  esac
  return 0
}
