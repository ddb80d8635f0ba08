#include "collector/connection_table.h"

namespace {

TableEntry* Find(ConnectionTable* table, std::uint64_t id) {
  auto found = table->entries.find(id);
  return found == table->entries.end() ? nullptr : &found->second;
}

}  // namespace

Admission AdmitConnection(ConnectionTable* table, std::uint32_t address, double now) {
  auto from = table->perAddress.find(address);
  if (from != table->perAddress.end() && from->second >= table->limits.perAddress) return {Verdict::AddressFull};
  Admission admission{Verdict::Admitted};
  if (table->entries.size() >= table->limits.total) {
    auto oldest = table->entries.begin();
    while (oldest != table->entries.end() && oldest->second.stage != Stage::Reading) ++oldest;
    if (oldest == table->entries.end()) return {Verdict::TableFull};
    admission.evicted = oldest->first;
    RemoveConnection(table, oldest->first);
  }
  admission.id = ++table->lastId;
  const ConnectionLimits& limits = table->limits;
  table->entries.emplace(admission.id, TableEntry{address, Stage::Reading, false, now + limits.headerSeconds,
                                                  now + limits.readSeconds});
  ++table->perAddress[address];
  return admission;
}

void HeaderArrived(ConnectionTable* table, std::uint64_t id) {
  if (TableEntry* entry = Find(table, id)) entry->headerIn = true;
}

void FrameArrived(ConnectionTable* table, std::uint64_t id, double now) {
  TableEntry* entry = Find(table, id);
  if (!entry) return;
  entry->headerIn = true;
  entry->stage = Stage::Storing;
  entry->deadline = now + table->limits.storeSeconds;
}

void RemoveConnection(ConnectionTable* table, std::uint64_t id) {
  auto found = table->entries.find(id);
  if (found == table->entries.end()) return;
  auto from = table->perAddress.find(found->second.address);
  if (--from->second == 0) table->perAddress.erase(from);
  table->entries.erase(found);
}

const TableEntry* FindConnection(const ConnectionTable& table, std::uint64_t id) {
  auto found = table.entries.find(id);
  return found == table.entries.end() ? nullptr : &found->second;
}

std::vector<Expired> TakeExpired(ConnectionTable* table, double now) {
  std::vector<Expired> expired;
  for (const auto& [id, entry] : table->entries) {
    if (now > entry.deadline)
      expired.push_back({id, entry.stage == Stage::Reading ? Expiry::ReadTimeOut : Expiry::StoreTimeOut});
    else if (entry.stage == Stage::Reading && !entry.headerIn && now > entry.headerDeadline)
      expired.push_back({id, Expiry::NoHeader});
  }
  for (const Expired& e : expired) RemoveConnection(table, e.id);
  return expired;
}
