#pragma once
// The small pictures of the lists, drawn once: the host status images of
// the progress list, the task execution images of the detailed grid and the
// computer images of the machine queue.
#include <QIcon>

namespace quorvane::ui {

// Progress list: 0 running or ended well, 1 ended with a failure, 6 a project.
QIcon HostStatusIcon(int index);
// Detailed grid: 0 "Success", 1 "Failure", 2 "Unknown" (any other value).
QIcon TaskImageIcon(int index);
// Machine queue: 1 a host added or answering, 3 a host whose query failed.
QIcon QueueHostIcon(int index);

}  // namespace quorvane::ui
