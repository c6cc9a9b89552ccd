"""The program's processes run every thread under the normal scheduling policy. WebKit moves some
of its threads to a real-time policy where the process may (run as root, or with a real-time
limit); such a thread that preempts a main thread inside one of the allocator's spinning locks
stood the window still for hundreds of milliseconds during long batches."""

import pathlib

from conftest import child_pids

# sched(7): SCHED_FIFO 1, SCHED_RR 2, SCHED_DEADLINE 6; SCHED_OTHER 0, SCHED_BATCH 3, SCHED_IDLE 5.
REAL_TIME = {1: "SCHED_FIFO", 2: "SCHED_RR", 6: "SCHED_DEADLINE"}


def threads_of(pid):
    """(name, policy) of each thread of `pid` still there."""
    found = []
    for task in pathlib.Path("/proc", str(pid), "task").iterdir():
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue
        # pid (comm) state ...: comm may hold spaces and parentheses; fields count from state (3).
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        found.append((name, int(fields[41 - 3])))
    return found


def test_no_thread_runs_under_a_real_time_policy(app, tmp_path):
    # Traffic on every channel first, so that the threads that serve them are there: a bridge
    # call (the UI process's receive queues), the page's drawing (the web process's), local
    # storage (the network process's storage thread).
    (tmp_path / "a.png").write_bytes(b"x")
    assert app.invoke("expand_image_paths", {"paths": [str(tmp_path)]}) == (True, [str(tmp_path / "a.png")])
    app.execute("localStorage.setItem('tolva_thread_check', '1'); void document.body.offsetHeight;")

    processes = set(app.program_pids())
    for pid in list(processes):
        processes.update(child_pids(pid))
    assert app.web_process_pid() in processes
    threads = [(pid, name, policy) for pid in processes for name, policy in threads_of(pid)]
    assert len(threads) > len(processes)
    real_time = [(pid, name, REAL_TIME[policy]) for pid, name, policy in threads
                 if policy in REAL_TIME]
    assert real_time == []
