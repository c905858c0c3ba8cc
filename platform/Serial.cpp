#include "platform/Serial.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <poll.h>
#include <sys/ioctl.h>
#include <algorithm>
#include <optional>

#include "platform/Runtime.h"
#include "platform/Scheduler.h"

// ---------------------------------------------------------------- the system's ports

namespace {
std::optional<std::vector<String>> givenPorts;

std::vector<QSerialPortInfo> SystemPorts() {
  auto ports = QSerialPortInfo::availablePorts();
  std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.portName() < b.portName(); });
  return {ports.begin(), ports.end()};
}
}  // namespace

int System::SerialPortCount() {
  if (givenPorts) return static_cast<int>(givenPorts->size());
  return static_cast<int>(SystemPorts().size());
}

std::shared_ptr<::SerialPort> System::SerialPort(int index) {
  if (index < 0) return nullptr;
  if (givenPorts) {
    if (index >= static_cast<int>(givenPorts->size())) return nullptr;
    const String& path = (*givenPorts)[static_cast<std::size_t>(index)];
    return std::make_shared<::SerialPort>(path, path);
  }
  const auto ports = SystemPorts();
  if (index >= static_cast<int>(ports.size())) return nullptr;
  const auto& info = ports[static_cast<std::size_t>(index)];
  return std::make_shared<::SerialPort>(info.portName().toStdString(), info.systemLocation().toStdString());
}

void platform::UseSerialPorts(std::vector<String> paths) { givenPorts = std::move(paths); }
void platform::UseSystemSerialPorts() { givenPorts.reset(); }

// ---------------------------------------------------------------- Serial

struct Serial::Impl {
  QSerialPort port;
  QObject context;           // owns the queued calls, which die with the port
  // A DataAvailable handler is running. Shared with it: a thread suspended inside
  // it may unwind after the port is gone (its window closing).
  std::shared_ptr<bool> inHandler = std::make_shared<bool>(false);
  int transmitting = 0;      // threads inside XmitWait: input waits for their next Poll
  bool blocking = false;     // the main thread blocks in XmitWait
  void QueueDispatch(Serial* port);
  void Push();
  bool dispatchQueued = false;
  bool faulted = false;      // Error was raised since the last Open
  bool opening = false;
  char written = 0;          // wake source of XmitWait
};

Serial::Serial() : d_(std::make_unique<Impl>()) {
  QObject::connect(&d_->port, &QSerialPort::readyRead, &d_->context, [this] {
    platform::Wake(this);
    // A thread waiting for this input answers it now, not a turn of the loop later.
    if (!d_->blocking && !platform::InThread()) RuntimeBackgroundTask();
    if (BytesAvailable() > 0) d_->QueueDispatch(this);
  });
  QObject::connect(&d_->port, &QSerialPort::bytesWritten, &d_->context, [this] { platform::Wake(&d_->written); });
  QObject::connect(&d_->port, &QSerialPort::errorOccurred, &d_->context, [this](QSerialPort::SerialPortError e) {
    if (d_->opening) return;  // Open reports its own failure
    if (e != QSerialPort::ResourceError && e != QSerialPort::ReadError && e != QSerialPort::WriteError) return;
    // The device is gone (a vanished port reads EIO for ever): stop watching it.
    d_->port.close();
    platform::Wake(this);
    platform::Wake(&d_->written);
    if (d_->faulted) return;
    d_->faulted = true;
    QMetaObject::invokeMethod(&d_->context, [this] {
      platform::Invoke([this] {
        if (Error) Error(*this);
      });
    }, Qt::QueuedConnection);
  });
}

Serial::~Serial() = default;

// Raises DataAvailable from the event loop, once the loop turns. A thread that waits
// for its own transmission takes the input at its next Poll instead: an answer
// collected before the thread has emptied its reply buffer would be lost.
void Serial::Impl::QueueDispatch(Serial* serial) {
  if (dispatchQueued) return;
  dispatchQueued = true;
  QMetaObject::invokeMethod(&context, [this, serial] {
    dispatchQueued = false;
    if (transmitting > 0) return;
    platform::Invoke([this, serial] {
      // Keep raising while the handler takes input and input remains.
      for (int before = serial->BytesAvailable(); before > 0 && !*inHandler && serial->DataAvailable;) {
        serial->Poll();
        const int after = serial->BytesAvailable();
        if (after >= before) break;
        before = after;
      }
    });
    platform::Wake(serial);  // a waiting thread looks at what the handler made of the input
  }, Qt::QueuedConnection);
}

// Hands the queued bytes to the system now, as far as it takes them. A write that the
// system refuses for the moment (the device is not reading) would be reported as a
// fault of the port, so it is only tried when the port can take bytes; the rest goes
// when it can.
void Serial::Impl::Push() {
  if (!port.isOpen() || port.bytesToWrite() == 0) return;
  pollfd fd{static_cast<int>(port.handle()), POLLOUT, 0};
  if (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT)) port.flush();
}

int Serial::BitsPerSecond(int speedIndex) {
  static const int rates[] = {300, 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400};
  return speedIndex >= 0 && speedIndex < 16 ? rates[speedIndex] : 0;
}

bool Serial::Open() {
  Close();
  if (!port_) return false;
  d_->opening = true;
  d_->port.setPortName(QString::fromStdString(port_->Path()));
  if (const int rate = BitsPerSecond(baud_)) d_->port.setBaudRate(rate);
  d_->port.setDataBits(QSerialPort::Data8);
  d_->port.setParity(QSerialPort::NoParity);
  d_->port.setStopBits(QSerialPort::OneStop);
  d_->port.setFlowControl(QSerialPort::NoFlowControl);
  const bool ok = d_->port.open(QIODevice::ReadWrite);
  if (ok) d_->port.setDataTerminalReady(false);  // fails on a pseudo-terminal; that is no error
  d_->port.clearError();
  d_->opening = false;
  d_->faulted = false;
  return ok;
}

void Serial::Close() {
  if (d_->port.isOpen()) d_->port.close();
  platform::Wake(this);
  platform::Wake(&d_->written);
}

void Serial::Flush() { d_->Push(); }

void Serial::Reset() {
  if (!d_->port.isOpen()) return;
  if (const int rate = BitsPerSecond(baud_)) d_->port.setBaudRate(rate);
}

bool Serial::IsOpen() const { return d_->port.isOpen(); }

void Serial::Write(const String& bytes) {
  if (!d_->port.isOpen() || bytes.empty()) return;
  d_->port.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void Serial::XmitWait() {
  if (platform::InThread()) {
    XmitWait(std::chrono::milliseconds::max());
    return;
  }
  // On the main thread: block, but never for long, so a stuck port cannot freeze the window.
  QElapsedTimer timer;
  timer.start();
  d_->blocking = true;
  while (d_->port.isOpen() && d_->port.bytesToWrite() > 0 && timer.elapsed() < 2000)
    d_->port.waitForBytesWritten(100);
  d_->blocking = false;
}

bool Serial::XmitWait(std::chrono::milliseconds limit) {
  if (!platform::InThread()) {
    XmitWait();
    return IsOpen() && d_->port.bytesToWrite() == 0;
  }
  ++d_->transmitting;
  struct Done {
    Impl& d;
    Serial* serial;
    ~Done() {
      if (--d.transmitting == 0 && serial->BytesAvailable() > 0) d.QueueDispatch(serial);
    }
  } done{*d_, this};
  d_->Push();  // hand the bytes to the system now, not at the next turn of the event loop
  QElapsedTimer timer;
  timer.start();
  while (d_->port.isOpen() && d_->port.bytesToWrite() > 0) {
    if (std::chrono::milliseconds(timer.elapsed()) >= limit) return false;
    platform::ParkHint(&d_->written);
    RuntimeBackgroundTask();
  }
  return d_->port.isOpen();
}

void Serial::DiscardInput() {
  if (d_->port.isOpen()) d_->port.clear(QSerialPort::Input);
}

bool Serial::InputWaiting() const {
  if (!d_->port.isOpen()) return false;
  if (d_->port.bytesAvailable() > 0) return true;
  int waiting = 0;  // what the system holds that Qt has not read yet
  return ::ioctl(static_cast<int>(d_->port.handle()), FIONREAD, &waiting) == 0 && waiting > 0;
}

void Serial::DiscardOutput() {
  if (d_->port.isOpen()) d_->port.clear(QSerialPort::Output);
}

String Serial::Read(int count) {
  if (!d_->port.isOpen() || count <= 0) return {};
  const QByteArray b = d_->port.read(count);
  return String(b.constData(), static_cast<std::size_t>(b.size()));
}

String Serial::ReadAll() {
  if (!d_->port.isOpen()) return {};
  const QByteArray b = d_->port.readAll();
  return String(b.constData(), static_cast<std::size_t>(b.size()));
}

int Serial::BytesAvailable() const { return d_->port.isOpen() ? static_cast<int>(d_->port.bytesAvailable()) : 0; }

void Serial::Poll() {
  // What was written since the last wait goes out in one piece before waiting for the answer.
  d_->Push();
  if (*d_->inHandler) {  // the running handler takes the input: let it have its turn
    platform::SwitchHint();
    return;
  }
  if (BytesAvailable() == 0) {
    platform::ParkHint(this);
    return;
  }
  if (!DataAvailable) {
    platform::ParkHint(this);
    return;
  }
  *d_->inHandler = true;
  struct Done {
    std::shared_ptr<bool> flag;
    ~Done() { *flag = false; }
  } done{d_->inHandler};
  DataAvailable(*this);
  // Input the handler left (it stops at a line's end) is raised again from the event loop.
  if (platform::InThread() && BytesAvailable() > 0) d_->QueueDispatch(this);
}
