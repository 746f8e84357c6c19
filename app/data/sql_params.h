#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvane {

// SQL text with ":NAME" parameters rewritten to Firebird's positional "?".
struct ParsedSql {
    std::string Text;                  // the statement as sent to Firebird
    std::vector<std::string> Names;    // one upper-cased name per "?", in order; repeats allowed
};

// Rewrites ":NAME" markers into "?", skipping string literals, quoted identifiers and comments.
// Statements whose bodies are PSQL (EXECUTE BLOCK, CREATE/ALTER/RECREATE of triggers and
// procedures, any DDL) use ":VAR" for their own variables: for EXECUTE BLOCK only the input
// parameter list before AS is rewritten, and DDL is left as it is.
ParsedSql ParseNamedParams(std::string_view sql);

}  // namespace talvane
