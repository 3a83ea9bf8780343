// A clang plugin that refuses a class temporary made inside the operand of a co_await.
//
// g++ 12 destroys such a temporary twice (once when the coroutine suspends, once at the end of
// the full-expression), which frees memory twice in the shipped build while clang's builds run
// clean. The awaited object itself (the operand's own prvalue) is fine: only temporaries made
// while computing it are refused, those whose destructor does something (a second run of a
// trivial one is harmless: durations, time points, buffer views pass) and every closure, whatever
// its captures, since a capture list grows a destructor without anyone looking here. A by-value
// parameter moved or copied from a named object is not a temporary of the expression's making.
//
// Checked: every co_await written in a file under `root=` (all non-system files when no root is
// given) and outside every `exclude=` directory, in function bodies and in each instantiation of
// a template (a dependent co_await is checked where it is instantiated). Implicit co_awaits (the
// initial and final suspend) are the compiler's own and are skipped.

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/AST/StmtCXX.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendPluginRegistry.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SmallString.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Path.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Options {
  std::vector<std::string> roots;
  std::vector<std::string> excludes;
};

std::string real_path(llvm::StringRef path) {
  llvm::SmallString<256> out;
  if (llvm::sys::fs::real_path(path, out)) {
    out = path;
    llvm::sys::fs::make_absolute(out);
    llvm::sys::path::remove_dots(out, true);
  }
  return std::string(out);
}

bool under(llvm::StringRef path, llvm::StringRef dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

class Checker : public clang::RecursiveASTVisitor<Checker> {
 public:
  Checker(clang::ASTContext& context, const Options& options)
      : sources_(context.getSourceManager()),
        options_(options),
        diagnostics_(context.getDiagnostics()),
        refused_(diagnostics_.getCustomDiagID(
            clang::DiagnosticsEngine::Error,
            "class temporary inside a co_await expression; bind it to a named local first and co_await "
            "with std::move")),
        refused_default_(diagnostics_.getCustomDiagID(
            clang::DiagnosticsEngine::Error,
            "default argument makes a class temporary inside a co_await expression; pass a named local "
            "instead")) {}

  bool shouldVisitTemplateInstantiations() const { return true; }

  bool TraverseDecl(clang::Decl* decl) {
    // Declarations of system headers hold no co_await of ours; skipping them keeps the walk cheap.
    if (decl != nullptr && !llvm::isa<clang::TranslationUnitDecl>(decl) && decl->getLocation().isValid() &&
        sources_.isInSystemHeader(decl->getLocation()))
      return true;
    return RecursiveASTVisitor::TraverseDecl(decl);
  }

  bool VisitCoawaitExpr(clang::CoawaitExpr* expr) {
    if (expr->isImplicit() || expr->isInstantiationDependent() || !checked(expr->getKeywordLoc())) return true;
    walk_operand(expr->getOperand());
    return true;
  }

 private:
  // Whether the co_await at `loc` was written in one of the files this check covers.
  bool checked(clang::SourceLocation loc) {
    const clang::SourceLocation file_loc = sources_.getFileLoc(loc);
    if (file_loc.isInvalid() || sources_.isInSystemHeader(file_loc)) return false;
    const clang::FileID id = sources_.getFileID(file_loc);
    auto found = files_.find(id.getHashValue());
    if (found != files_.end()) return found->second;
    bool covered = false;
    if (auto entry = sources_.getFileEntryRefForID(id)) {
      llvm::StringRef name = entry->getFileEntry().tryGetRealPathName();
      const std::string path = name.empty() ? real_path(entry->getName()) : name.str();
      covered = options_.roots.empty();
      for (const auto& root : options_.roots) covered = covered || under(path, root);
      for (const auto& exclude : options_.excludes) covered = covered && !under(path, exclude);
    }
    files_.try_emplace(id.getHashValue(), covered);
    return covered;
  }

  // The operand less the awaited object itself: its own materialisation, binding and casts.
  void walk_operand(clang::Expr* operand) {
    clang::Expr* top = operand;
    for (bool stripped = true; stripped && top != nullptr;) {
      stripped = false;
      top = top->IgnoreParens();
      if (auto* e = llvm::dyn_cast<clang::ExprWithCleanups>(top)) top = e->getSubExpr(), stripped = true;
      else if (auto* e = llvm::dyn_cast<clang::MaterializeTemporaryExpr>(top)) top = e->getSubExpr(), stripped = true;
      else if (auto* e = llvm::dyn_cast<clang::CXXBindTemporaryExpr>(top)) top = e->getSubExpr(), stripped = true;
      else if (auto* e = llvm::dyn_cast<clang::ImplicitCastExpr>(top)) top = e->getSubExpr(), stripped = true;
    }
    if (top == nullptr) return;
    for (clang::Stmt* child : top->children()) walk(child);
  }

  // Reports the outermost temporaries under `stmt`: naming one names what it holds too.
  void walk(clang::Stmt* stmt) {
    if (stmt == nullptr) return;
    if (auto* e = llvm::dyn_cast<clang::MaterializeTemporaryExpr>(stmt)) {
      if (destroyed(e->getType())) return report(e->getBeginLoc(), refused_);
    } else if (auto* e = llvm::dyn_cast<clang::CXXBindTemporaryExpr>(stmt)) {
      if (!from_named_object(e->getSubExpr())) return report(e->getBeginLoc(), refused_);
    } else if (auto* e = llvm::dyn_cast<clang::InitListExpr>(stmt)) {
      // An aggregate's members are built in place: a bound member is not a temporary of its own.
      for (clang::Expr* init : e->inits()) {
        if (auto* bound = llvm::dyn_cast_or_null<clang::CXXBindTemporaryExpr>(init))
          init = bound->getSubExpr();
        walk(init);
      }
      return;
    } else if (llvm::isa<clang::CoroutineSuspendExpr>(stmt)) {
      return;  // a nested co_await is checked on its own
    } else if (llvm::isa<clang::LambdaExpr>(stmt)) {
      // A closure written in the operand is a temporary however it is passed, even by value
      // with captures that need no destructor.
      return report(stmt->getBeginLoc(), refused_);
    } else if (auto* e = llvm::dyn_cast<clang::CXXDefaultArgExpr>(stmt)) {
      if (holds_temporary(e->getExpr())) report(e->getUsedLocation(), refused_default_);
      return;
    } else if (auto* e = llvm::dyn_cast<clang::CXXDefaultInitExpr>(stmt)) {
      if (holds_temporary(e->getExpr())) report(e->getUsedLocation(), refused_default_);
      return;
    }
    for (clang::Stmt* child : stmt->children()) walk(child);
  }

  // Whether a temporary of `type` has a destructor to run twice. Closures count whatever their
  // captures: a capture list grows a std::string or a shared_ptr without anyone looking here.
  static bool destroyed(clang::QualType type) {
    const auto* record = type->getAsCXXRecordDecl();
    if (record == nullptr) return false;
    return record->isLambda() || !record->hasTrivialDestructor();
  }

  // A by-value parameter copied or moved from an object that exists already (`f(std::move(job))`,
  // `f(*found)`): the fix this check asks for, and not a temporary g++ mishandles. Temporaries
  // within the source expression are still walked.
  static bool from_named_object(clang::Expr* expr) {
    auto* construct = llvm::dyn_cast<clang::CXXConstructExpr>(expr->IgnoreImplicit());
    if (construct == nullptr || construct->getNumArgs() != 1 ||
        !construct->getConstructor()->isCopyOrMoveConstructor())
      return false;
    const clang::Expr* source = construct->getArg(0)->IgnoreImplicit();
    return source->isGLValue() && !llvm::isa<clang::MaterializeTemporaryExpr>(source);
  }

  // Whether a default argument or member initialiser makes a class temporary where it is used.
  bool holds_temporary(clang::Stmt* stmt) {
    if (stmt == nullptr) return false;
    if (auto* e = llvm::dyn_cast<clang::MaterializeTemporaryExpr>(stmt)) {
      if (destroyed(e->getType())) return true;
    } else if (llvm::isa<clang::CXXBindTemporaryExpr>(stmt)) {
      return true;
    } else if (llvm::isa<clang::LambdaExpr>(stmt)) {
      return false;
    }
    for (clang::Stmt* child : stmt->children())
      if (holds_temporary(child)) return true;
    return false;
  }

  void report(clang::SourceLocation loc, unsigned id) {
    // A temporary met again in another instantiation of the same template is one finding.
    if (reported_.insert(loc.getRawEncoding()).second) diagnostics_.Report(loc, id);
  }

  clang::SourceManager& sources_;
  const Options& options_;
  clang::DiagnosticsEngine& diagnostics_;
  unsigned refused_;
  unsigned refused_default_;
  llvm::DenseMap<unsigned, bool> files_;
  llvm::DenseSet<clang::SourceLocation::UIntTy> reported_;
};

class Consumer : public clang::ASTConsumer {
 public:
  explicit Consumer(Options options) : options_(std::move(options)) {}
  void HandleTranslationUnit(clang::ASTContext& context) override {
    if (context.getDiagnostics().hasErrorOccurred()) return;
    Checker(context, options_).TraverseDecl(context.getTranslationUnitDecl());
  }

 private:
  Options options_;
};

class Action : public clang::PluginASTAction {
 public:
  std::unique_ptr<clang::ASTConsumer> CreateASTConsumer(clang::CompilerInstance&, llvm::StringRef) override {
    return std::make_unique<Consumer>(options_);
  }

  bool ParseArgs(const clang::CompilerInstance& instance, const std::vector<std::string>& args) override {
    for (const auto& arg : args) {
      llvm::StringRef text(arg);
      if (text.consume_front("root=")) {
        options_.roots.push_back(real_path(text));
      } else if (text.consume_front("exclude=")) {
        options_.excludes.push_back(real_path(text));
      } else if (text.starts_with("source=")) {
        // The plugin's own source hash: only there so that a compiler cache sees a changed check.
      } else {
        auto& diagnostics = instance.getDiagnostics();
        diagnostics.Report(diagnostics.getCustomDiagID(clang::DiagnosticsEngine::Error,
                                                       "coawait-check: unknown argument '%0'"))
            << arg;
        return false;
      }
    }
    return true;
  }

  ActionType getActionType() override { return AddBeforeMainAction; }

 private:
  Options options_;
};

}  // namespace

static clang::FrontendPluginRegistry::Add<Action> registration(
    "coawait-check", "refuses class temporaries inside a co_await expression");
