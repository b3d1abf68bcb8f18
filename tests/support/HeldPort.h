#pragma once
// A port of 127.0.0.1 that the test process holds for the servers it starts: they serve its
// listening socket as their own (velmora-server --listen-fd), so no other process can take the
// port first, nor between a server's kill and its restart. While no server serves it the socket
// stops listening and keeps the port, so that a client is refused, as by a port nobody serves,
// instead of waiting in a queue nobody reads.
namespace support {

class HeldPort {
  public:
    HeldPort();  // Port() is 0 when no port could be had
    // A port shared with a program that binds it itself with SO_REUSEPORT (nginx's `listen ...
    // reuseport`, of the same user): this socket never listens, so every connection goes to
    // that program, and a process without SO_REUSEPORT cannot bind the port.
    struct Shared {};
    explicit HeldPort(Shared);
    ~HeldPort();
    HeldPort(HeldPort&& other) noexcept;
    HeldPort& operator=(HeldPort&& other) noexcept;
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    int Port() const { return port_; }
    // The listening socket to hand to a child (its close-on-exec flag is set: the child's
    // dup2 of it onto another number clears it there).
    int Fd() const { return fd_; }
    // Listens (again), for a server about to be started; false when that fails.
    bool Listen();
    // Stops listening, once the server that served it is gone; the port stays held.
    void Unlisten();

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace support
