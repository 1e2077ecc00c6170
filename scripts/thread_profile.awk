# Where the threads of one process spend a run, from the output of
# `perf sched timehist --state` (make bench-tables, frame threads):
#   awk -v pid=PID -v first=CPU -v last=CPU -f thread_profile.awk TIMEHIST
# Prints, in milliseconds, for the main thread (the process's own id) and for
# the others together (the workers): the time running; runnable without a
# core, after a wake-up or after being preempted; asleep in the process's own
# waits (state S: locks, condition variables) and in the kernel's (state D:
# reading the file); and the time that other processes ran on the cores
# first..last meanwhile.
function cpu_of(field) { gsub(/[\[\]]/, "", field); return field + 0 }
$3 ~ /\[[0-9]+(\/[0-9]+)?\]$/ && $1 ~ /^[0-9]+\.[0-9]+$/ {
  task = $3
  ids = task; sub(/.*\[/, "", ids); sub(/\]$/, "", ids)
  n = split(ids, part, "/")
  owner = n == 2 ? part[2] : part[1]
  cpu = cpu_of($2)
  if (owner != pid) {
    if (cpu >= first && cpu <= last && task !~ /^<idle>/) others += $6
    next
  }
  kind = part[1] == pid ? "main" : "workers"
  if (!(kind in seen)) { seen[kind] = 1; order[++kinds] = kind }
  if (task in previous) {
    if (previous[task] == "R") preempted[kind] += $4
    else if (previous[task] == "D") disk[kind] += $4
    else sleeping[kind] += $4
  }
  woken[kind] += $5
  running[kind] += $6
  previous[task] = $7
  if (kind == "workers") threads[task] = 1
}
END {
  count = 0
  for (t in threads) ++count
  printf "%-8s %7s %9s %10s %9s %9s\n", "threads", "running", "preempted", "after wake", "asleep S", "asleep D"
  for (i = 1; i <= kinds; ++i) {
    k = order[i]
    printf "%-8s %7.0f %9.0f %10.0f %9.0f %9.0f\n", (k == "workers" ? count " workers" : k), running[k], preempted[k], woken[k], sleeping[k], disk[k]
  }
  printf "others on cores %d-%d: %.0f ms\n", first, last, others
}
