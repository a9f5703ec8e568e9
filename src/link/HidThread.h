// The HID reader thread: fetches one input report at a time when the GUI thread asks for it and
// hands its status byte over through HidByte / HidByteReady.
#pragma once

#include <QThread>

class HidThread : public QThread {
 public:
  // Starts a reader running at once. It deletes itself when its loop has ended (the deletion
  // goes with the GUI thread's deferred deletions). Nobody keeps a pointer.
  static void Launch();

  // Reads one input report (waiting at most kHidReadTimeoutMs) and, when one arrived, publishes
  // its byte 1 as HidByte, clears HidReadRequest and then raises HidByteReady.
  void ReadHidReport();

  // Number of reader thread objects not yet deleted.
  static int LiveCount();

  HidThread();
  ~HidThread() override;

 protected:
  // While HidOpen: read when HidReadRequest is set, then sleep 1 ms. Then set HidReaderDone.
  void run() override;
};
