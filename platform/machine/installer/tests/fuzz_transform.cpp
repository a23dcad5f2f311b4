// Any bytes as the parts of a transform or patch that come from outside:
// the summary information, stream names, the string pool and table rows.
// Never a crash or an out-of-bounds read; every parsed row has a field per
// column.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/installer/transform_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace machine::msi;
  if (size < 1) return 0;
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  switch (data[0] % 4) {
    case 0: {
      std::map<unsigned, std::string> strings;
      std::map<unsigned, std::int32_t> numbers;
      ParseSummaryInformation(in, strings, numbers);
      break;
    }
    case 1: {
      std::string name = DecodeStreamName(in);
      (void)EncodeStreamName(name, true);
      break;
    }
    case 2: {
      std::size_t split = in.empty() ? 0 : static_cast<unsigned char>(in[0]) * 4 % in.size();
      RawPool pool;
      ParseStringPool(in.substr(0, split), in.substr(split), pool, error);
      break;
    }
    default: {
      static const DbTable t{{{"Key", kColKey | kColString | kColShortInt | kColValid | 72},
                              {"Small", kColShortInt | kColValid | 2},
                              {"Big", kColNullable | kColValid | 4},
                              {"Text", kColNullable | kColString | kColShortInt | kColValid | 255},
                              {"Data", kColNullable | kColString | kColValid}},
                             {}};
      static const std::vector<std::string> strings = {"a", "", "Binary", "k"};
      static const std::map<std::string, std::string> streams = {{"T.a", "bytes"}, {"T", "x"}};
      bool longRefs = size % 2;
      for (const DbTable* table : {&t, &TablesTable(), &ColumnsTable()}) {
        std::vector<RowOp> ops;
        if (ParseRows("T", *table, strings, longRefs, streams, in, ops, error))
          for (const auto& op : ops)
            if (op.row.size() != table->columns.size() || op.present.size() != table->columns.size())
              __builtin_trap();
      }
    }
  }
  return 0;
}
