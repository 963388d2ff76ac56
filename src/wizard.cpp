#include "wizard.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checker/checker.h"
#include "configure.h"
#include "installer/context.h"
#include "installer/corvale.h"
#include "installer/git.h"
#include "installer/node.h"
#include "installer/profile.h"
#include "mirror/mirror.h"
#include "platform/lookpath.h"
#include "platform/output.h"
#include "ui/banner.h"
#include "ui/colors.h"
#include "ui/prompt.h"

namespace wizard {

namespace {

using platform::printLine;

// Prints the fatal lines; the caller returns 1 at once.
int fatal(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) printLine(ui::Error(line));
  return 1;
}

// Asks the questions the plan calls for and runs the installs; returns 0 to
// go on or 1 on a fatal path. A Node.js installed here goes first on the
// PATH of `ctx`, where every later step finds it, and into `changes`; its
// bin directory goes into `nodeBin`.
int decide(const InstallPlan& plan, const mirror::Mirrors& m, installer::RunContext& ctx,
           PathChanges& changes, std::string& nodeBin) {
  if (!plan.fatal.empty()) return fatal(plan.fatal);
  if (plan.needGit) {
    if (!ui::Confirm("Git 未安装，是否自动安装？", true)) return fatal({"Git 是必需的，退出安装"});
    if (platform::Error e = installer::InstallGit(m, ctx))
      return fatal({"安装 Git 失败: " + e.message()});
    printLine(ui::Info("Git 安装完成"));
    printLine("");
  }
  if (plan.needNode) {
    if (!ui::Confirm("Node.js v22+ 未安装，是否自动安装？", true)) {
      return fatal({"Node.js 是必需的，退出安装"});
    }
    installer::NodePathEntry bin = installer::InstallNodeJS(m, ctx);
    if (!bin) return fatal({"安装 Node.js 失败: " + bin.error().message()});
    if (!bin->dir.empty()) {
      ctx.putFirstOnPath(bin->dir);
      changes.putFirst({bin->dir, true, bin->startupLine, bin->shellFiles});
      nodeBin = bin->dir;
    }
    printLine(ui::Info("Node.js 安装完成"));
    printLine("");
  }
  return 0;
}

// Puts the directory the package step reports first on the PATH of `ctx`,
// where the setup step looks for `corvale`, and, unless the shell that
// started the installer already had it, on the PATH of later shells too.
void publishCorvaleBin(const std::string& dir, const std::optional<std::string>& startPath,
                       installer::RunContext& ctx, PathChanges& changes) {
  if (dir.find(':') != std::string::npos) {
    printLine(ui::Warn(installer::colonWarning("npm", dir)));
    return;
  }
  ctx.putFirstOnPath(dir);
  if (installer::pathListHolds(startPath, dir)) {
    changes.putFirst({dir, false, false, {}});
    return;
  }
  installer::PathEntry lines = installer::addStartupLine(ctx, dir);
  changes.putFirst({dir, true, lines.startupLine, lines.shellFiles});
}

// The run's last word, after the completion screen. A success no shell can
// use is no success: say what is missing. And the shell the user is typing
// in read its start-up file long before this run wrote to it.
void printClosingLine(const installer::RunContext& ctx, const PathChanges& changes) {
  if (!platform::lookPath("corvale", ctx.env)) {
    printLine(ui::Warn(
        "未在 PATH 中找到 corvale 命令，请用 npm prefix -g 查看 npm 的全局安装目录，并把其中的 bin "
        "加入 PATH"));
    return;
  }
  const ClosingLine last = closingLine(changes, installer::loginShellOf(ctx).path);
  if (last.kind == ClosingLine::Kind::Info) printLine(ui::Info(last.text));
  if (last.kind == ClosingLine::Kind::Warn) printLine(ui::Warn(last.text));
}

}  // namespace

void PathChanges::putFirst(Dir dir) { dirs.insert(dirs.begin(), std::move(dir)); }

ClosingLine closingLine(const PathChanges& changes, std::string_view shell) {
  std::vector<const PathChanges::Dir*> needing;
  for (const PathChanges::Dir& d : changes.dirs) {
    if (d.needsLine) needing.push_back(&d);
  }
  if (needing.empty()) return {};
  // The files that hold the line of every directory that needs one.
  std::vector<std::string> common = needing.front()->shellFiles;
  for (const PathChanges::Dir* d : needing) {
    std::erase_if(common, [&](const std::string& f) {
      return std::find(d->shellFiles.begin(), d->shellFiles.end(), f) == d->shellFiles.end();
    });
  }
  std::string joined;
  for (const PathChanges::Dir& d : changes.dirs) joined += (joined.empty() ? "" : ":") + d.dir;
  const std::string paste = installer::pasteProfileLine(joined);
  if (!common.empty())
    return {ClosingLine::Kind::Info,
            "新打开的终端中可直接使用 corvale；在当前终端中请先运行: " + paste};
  // A directory the login shell lacks whose first start-up file could not
  // take its line has had a warning with that line: one warning per
  // missing line is enough.
  const auto lacking = [](const PathChanges::Dir* d) { return d->shellFiles.empty(); };
  const auto warned = [](const PathChanges::Dir* d) { return !d->startupLine; };
  const bool anyLacking = std::any_of(needing.begin(), needing.end(), lacking);
  const bool allWarned =
      std::all_of(needing.begin(), needing.end(),
                  [&](const PathChanges::Dir* d) { return !lacking(d) || warned(d); });
  if (anyLacking && allWarned) return {};
  return {
      ClosingLine::Kind::Warn,
      "未能为登录 shell " + std::string(shell.empty() ? "(未知)" : shell) +
          " 写入启动文件，新打开的终端可能找不到 corvale；请把这一行加入它的启动文件: " + paste};
}

InstallPlan planInstall(const std::vector<checker::CheckResult>& checks) {
  InstallPlan plan;
  for (const checker::CheckResult& c : checks) {
    if (c.OK) continue;
    if (c.Name == checker::kCheckNodeJS) {
      plan.needNode = true;
    } else if (c.Name == checker::kCheckGit) {
      plan.needGit = true;
    } else if (c.Name == checker::kCheckDisk || c.Name == checker::kCheckMemory) {
      // Nothing can be installed without room; the first shortage is the
      // one reported, and no question is worth asking after it.
      return {.fatal = {c.Name + " 不满足要求: " + c.Message, "请释放资源后重试"}};
    }
  }
  return plan;
}

int runWizard(installer::RunContext ctx) {
  ui::PrintBanner();

  printLine(ui::Step("环境检测"));
  printLine("");
  // What the shell that started the installer finds; directories this run
  // puts first on PATH are news only to the shells that lack them.
  const std::optional<std::string> startPath = ctx.var("PATH");
  PathChanges changes;
  // The bin directory of a Node.js this run unpacked, "" when none.
  std::string unpackedNodeBin;

  checker::CheckReport report = checker::RunAllChecks(ctx.env);
  printLine("");

  // Probed even when a check has already made the run fatal, so every run
  // shows its sections in one order; the installs below need the chosen
  // sources in any case.
  mirror::Mirrors m = mirror::DetectNetwork(ctx.env);
  printLine("");

  if (!report.allOK) {
    if (int status = decide(planInstall(report.checks), m, ctx, changes, unpackedNodeBin))
      return status;
  }

  printLine(ui::Step("安装 Corvale"));
  printLine("");
  installer::CorvaleBin corvaleBin = installer::InstallCorvale(m, ctx, unpackedNodeBin);
  if (!corvaleBin) return fatal({"安装 Corvale 失败: " + corvaleBin.error().message()});
  if (!corvaleBin->empty()) publishCorvaleBin(*corvaleBin, startPath, ctx, changes);
  printLine("");

  printLine(ui::Step("配置 Corvale"));
  printLine("");
  configure::configureCorvale(ctx.env);

  ui::PrintComplete();
  printClosingLine(ctx, changes);
  return 0;
}

}  // namespace wizard
