/*
 * Keeps a list of protocol providers and routes a conversation through the one that connected.
 * NETIPC_Create fills the list, a connect function tries the entries in turn and stores the first
 * success in connected, and sending, receiving, polling and waiting go to that provider once
 * require_connected has passed. Peer addresses and address lists work over the whole list instead.
 * Failures travel as ERRREC records that the caller must delete; functions without an error result
 * delete them on the spot.
 */
#include "jobnet/tli_endpoint.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "platform/byte_codec.h"
#include "platform/net/net_settings.h"

namespace {

// Atomic because it is shared by the whole process, while an endpoint belongs to one thread at a
// time.
std::atomic<NETIPC_REPORT_HOOK> report_hook{nullptr};

void append_provider(TliEndpoint* e, NETPROV* p) {
  // The list takes ownership of the provider; if the append fails nobody else holds it, so it is
  // destroyed here and the endpoint goes on without that protocol.
  if (ERRREC* err = CL_Append(e->providers, p)) {
    EH_Delete(err);
    p->Destroy();
  }
}

// Fails with NETIPC-25 when the endpoint has no connected socket.
ERRREC* require_connected(const TliEndpoint* e) {
  // The pointer alone is not enough: NETIPC_Disconnect leaves connected set, so the socket value
  // of -1 tells a closed conversation from an open one.
  if (!e || !e->connected || e->connected->socket == -1) {
    return EH_New(NETIPC_ERR_NOT_CONNECTED, nullptr, nullptr);
  }
  return nullptr;
}

// Tries the providers in list order and stops at the first success. With two providers, a failure
// of the first and a success of the second returns null and deletes the first error; if both fail,
// the caller gets both errors in one chain.
template <typename F>
ERRREC* connect_each(TliEndpoint* e, F attempt) {
  if (!e || qv::netipc::provider_count(e) == 0) {
    return EH_New(NETIPC_ERR_NO_PROVIDERS, nullptr, nullptr);
  }
  ERRREC* collected = nullptr;
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(e); ++i) {
    NETPROV* p = qv::netipc::provider_at(e, i);
    if (ERRREC* err = attempt(p)) {
      EH_Append(&collected, err);
      continue;
    }
    e->connected = p;
    EH_Delete(collected);
    return nullptr;
  }
  return collected;
}

}  // namespace

namespace qv::netipc {

std::uint32_t provider_count(const TliEndpoint* endpoint) {
  // A null endpoint or a missing list counts as zero, which turns the loops over the providers
  // into no-ops.
  return endpoint && endpoint->providers ? endpoint->providers->count : 0;
}

NETPROV* provider_at(TliEndpoint* endpoint, std::uint32_t index) {
  void* p = nullptr;
  // Reads the list without a null check on the endpoint, so callers keep the index below
  // provider_count first.
  if (ERRREC* err = CL_Get(endpoint->providers, index, &p)) {
    EH_Delete(err);
    return nullptr;
  }
  return static_cast<NETPROV*>(p);
}

}  // namespace qv::netipc

TliEndpoint* NETIPC_Create() {
  auto* e = new TliEndpoint();
  e->providers = CL_NewPtr(NETIPC_PROVIDER_LIMIT, NETIPC_PROVIDERS_EXPECTED);
  std::vector<std::string> protocols = qv::net::installed_protocols();
  // Walks the protocols backwards, so {TCP, SPX} yields the SPX provider first. A name that
  // matches neither constant is skipped.
  for (auto it = protocols.rbegin(); it != protocols.rend(); ++it) {
    if (*it == qv::net::kProtocolSpx)
      append_provider(e, NETPROV_NewSpx());
    else if (*it == qv::net::kProtocolTcp)
      append_provider(e, NETPROV_NewTcp());
  }
  return e;
}

void NETIPC_Free(TliEndpoint* endpoint) {
  if (!endpoint) return;
  // This pointer borrows an entry of the list, so it is cleared before the entries are destroyed
  // and is not destroyed itself.
  endpoint->connected = nullptr;
  while (qv::netipc::provider_count(endpoint) > 0) {
    void* p = nullptr;
    ERRREC* err = CL_Remove(endpoint->providers, 0, &p);
    if (err) {
      EH_Delete(err);
      // A failed removal leaves the count as it was, so going on would loop forever.
      break;
    }
    static_cast<NETPROV*>(p)->Destroy();
  }
  CL_Delete(endpoint->providers);
  delete endpoint;
}

void NETIPC_SetPeerAddress(TliEndpoint* endpoint, const char* text) {
  if (!endpoint || !text) return;
  std::size_t length = std::strlen(text);
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(endpoint); ++i) {
    // Each provider is offered the whole text and picks its own entry. One that finds none returns
    // an error, which is deleted because the text need not serve every protocol.
    EH_Delete(qv::netipc::provider_at(endpoint, i)->PickEntry(length, text, NETADDR_TEXT));
  }
}

ERRREC* NETIPC_ConnectWithList(TliEndpoint* endpoint, std::size_t length, const void* list,
                               int format) {
  return connect_each(endpoint,
                      [&](NETPROV* p) { return p->ConnectWithList(length, list, format); });
}

ERRREC* NETIPC_ConnectTo(TliEndpoint* endpoint, const char* host, const char* channel) {
  return connect_each(endpoint, [&](NETPROV* p) { return p->ConnectTo(host, channel); });
}

ERRREC* NETIPC_Disconnect(TliEndpoint* endpoint) {
  // Having nothing to disconnect counts as success, so this may be called on an endpoint that
  // never connected.
  if (!endpoint || !endpoint->connected) return nullptr;
  return endpoint->connected->Disconnect();
}

void NETIPC_DisconnectQuiet(TliEndpoint* endpoint) { EH_Delete(NETIPC_Disconnect(endpoint)); }

ERRREC* NETIPC_Send(TliEndpoint* endpoint, const void* data, std::uint16_t length, int flush) {
  if (ERRREC* err = require_connected(endpoint)) return err;
  return endpoint->connected->Send(data, length, flush);
}

ERRREC* NETIPC_Receive(TliEndpoint* endpoint, std::size_t size, void* buffer,
                       std::size_t* received) {
  if (received) *received = 0;
  if (ERRREC* err = require_connected(endpoint)) return err;
  std::size_t got = 0;
  ERRREC* err = endpoint->connected->Receive(size, buffer, &got);
  // Stored on failure too, so the caller sees whatever length the provider reported along with the
  // error.
  if (received) *received = got;
  return err;
}

ERRREC* NETIPC_Poll(TliEndpoint* endpoint, int* pending) {
  *pending = 0;
  if (ERRREC* err = require_connected(endpoint)) return err;
  return endpoint->connected->Poll(pending);
}

ERRREC* NETIPC_CheckHeader(const void* message, std::uint32_t* type) {
  const auto* m = static_cast<const std::uint8_t*>(message);
  // The marker is read in little-endian order: the bytes 01 00 give 1. The type is left unwritten
  // when the marker does not match.
  std::uint16_t marker = qv::get_le16(m + JCM_MARKER_OFFSET);
  if (marker != JCM_MARKER) {
    return EH_New(NETIPC_ERR_MARKER, nullptr, "%d%d", static_cast<int>(marker), 1);
  }
  *type = qv::get_le32(m + JCM_TYPE_OFFSET);
  return nullptr;
}

// Polls before it sleeps, so a message already pending is returned without delay. There is no time
// limit: the loop ends with a message, an error, or a record from the abort callback.
ERRREC* NETIPC_WaitMessage(TliEndpoint* endpoint, void* buffer, std::size_t size,
                           std::uint32_t* type, std::size_t* received) {
  if (received) *received = 0;
  if (ERRREC* err = require_connected(endpoint)) return err;
  NETPROV* p = endpoint->connected;
  for (;;) {
    int pending = 0;
    if (ERRREC* err = p->Poll(&pending)) {
      // Adds NETIPC_ERR_GONE behind the provider's error, so callers can test for one code when
      // the conversation is lost.
      EH_Append(&err, EH_New(NETIPC_ERR_GONE, nullptr, "%d", p->socket));
      return err;
    }
    if (pending) {
      std::size_t got = 0;
      ERRREC* err = p->Receive(size, buffer, &got);
      if (received) *received = got;
      if (!err) {
        auto* m = static_cast<std::uint8_t*>(buffer);
        // A 40-byte message in a 64-byte buffer has bytes 40 to 63 cleared. This comes before the
        // length check, so a message that is too short is cleared behind its end as well.
        if (got < size) std::memset(m + got, 0, size - got);
        if (got < JCM_HEADER_SIZE) {
          // The marker is quoted in the error if at least two bytes arrived; with fewer there is
          // none to read and 0 is reported.
          int marker = got >= 2 ? qv::get_le16(m) : 0;
          err = EH_New(NETIPC_ERR_MARKER, nullptr, "%d%d", marker, 1);
        } else {
          err = NETIPC_CheckHeader(buffer, type);
        }
      }
      // Only a receive failure means the peer is gone. A bad marker or a short message comes back
      // without NETIPC_ERR_GONE, as the connection itself still works.
      if (err && EH_Contains(err, NETIPC_ERR_RECV)) {
        EH_Append(&err, EH_New(NETIPC_ERR_GONE, nullptr, "%d", p->socket));
      }
      return err;
    }
    qv::sleep_ms(NETIPC_WAIT_SLEEP_MS);
    // Both pointers must be set: a callback installed with a null argument is never run. The
    // callback may use the same provider's peer or change the endpoint's callback, as both fields
    // are read afresh in each round.
    if (endpoint->abortCallback && endpoint->abortArgument) {
      if (ERRREC* err = endpoint->abortCallback(endpoint->abortArgument)) return err;
    }
  }
}

void NETIPC_SetAbortCallback(TliEndpoint* endpoint, NETIPC_ABORT_CALLBACK callback,
                             void* argument) {
  if (!endpoint) return;
  endpoint->abortCallback = callback;
  endpoint->abortArgument = argument;
}

std::uint16_t NETIPC_AddressListLength(TliEndpoint* endpoint) {
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(endpoint); ++i) {
    if (qv::netipc::provider_at(endpoint, i)->address) ++n;
  }
  // Counts providers that hold an address, not all of them. NETIPC_BuildAddressList skips by the
  // same test, so the length and the entries written agree.
  return static_cast<std::uint16_t>(n * NETADDR_ENTRY_SIZE);
}

std::uint8_t* NETIPC_BuildAddressList(TliEndpoint* endpoint) {
  std::size_t length = NETIPC_AddressListLength(endpoint);
  // With no address to list, one zero byte is still allocated, so the caller has a block to free
  // in every case.
  auto* list = static_cast<std::uint8_t*>(MEM_Alloc(length ? length : 1));
  std::memset(list, 0, length ? length : 1);
  qv::ByteWriter w(list, length);
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(endpoint); ++i) {
    NETPROV* p = qv::netipc::provider_at(endpoint, i);
    if (!p->address) continue;
    w.bytes(p->tag, NETADDR_TAG_SIZE);
    w.bytes(p->address->GetBytes(), NETADDR_SIZE);
  }
  return list;
}

char* NETIPC_BuildAddressText(TliEndpoint* endpoint) {
  // Twice the binary length is enough: address bytes take two characters each, but the tag is
  // copied at its single width. A 4-byte tag and 18-byte address need 40 of the 44 characters
  // reserved, and the zero fill ends the string.
  std::size_t length = 2 * static_cast<std::size_t>(NETIPC_AddressListLength(endpoint));
  auto* text = static_cast<char*>(MEM_Alloc(length + 1));
  std::memset(text, 0, length + 1);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(endpoint); ++i) {
    NETPROV* p = qv::netipc::provider_at(endpoint, i);
    if (!p->address) continue;
    std::memcpy(text + at, p->tag, NETADDR_TAG_SIZE);
    // Copies a fixed number of characters, so the address text must be at least two characters per
    // address byte.
    std::memcpy(text + at + NETADDR_TAG_SIZE, p->address->GetText(), 2 * NETADDR_SIZE);
    at += NETADDR_TEXT_ENTRY_SIZE;
  }
  return text;
}

void NETIPC_EnableTrace(NETPROV* provider, const char* path, const char* first_line) {
  // A provider that is already tracing keeps its path; a second call changes and reports nothing.
  if (!provider || provider->trace || !path) return;
  provider->tracePath = path;
  provider->trace = 1;
  ERRREC* note = EH_New(NETIPC_ERR_TRACE_ON, nullptr, "%s%s", first_line ? first_line : "", path);
  // The hook is loaded once into a local, so the pointer tested is the pointer called even if
  // another thread swaps it in between. The hook then owns the record.
  if (NETIPC_REPORT_HOOK hook = report_hook.load()) {
    hook(note);
  } else {
    EH_Delete(note);
  }
  if (first_line) provider->TraceLine(first_line);
}

void NETIPC_TraceLine(NETPROV* provider, const char* line) {
  if (provider && line) provider->TraceLine(line);
}

NETIPC_REPORT_HOOK NETIPC_SetReportHook(NETIPC_REPORT_HOOK hook) {
  // Exchanging in one step means that two concurrent installs cannot both get the same previous
  // hook.
  return report_hook.exchange(hook);
}
