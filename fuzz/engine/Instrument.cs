// Makes a coverage-instrumented copy of a .NET assembly for the engine's fuzz
// targets: every basic block (a method's entry, each branch target, each
// block after a conditional branch, each handler) starts by bumping its own
// counter, an 8-bit cell of a native buffer that libFuzzer reads as extra
// coverage. The buffer's address is set at run time in the static field
// Counters of the type added here, Cantorel.FuzzCoverage; while it is zero
// nothing is counted. Everything else in the assembly stays as it was.
//
//   mono Instrument.exe IN.dll OUT.dll HEADER.h MAP.txt
//
// HEADER.h gets the number of counters (kEngineBlocks), MAP.txt one line per
// counter: its method and the IL offset of the block.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Mono.Cecil;
using Mono.Cecil.Cil;
using Mono.Cecil.Rocks;

internal static class Instrument
{
    private static int Main(string[] args)
    {
        if (args.Length != 4)
        {
            Console.Error.WriteLine("usage: Instrument.exe IN.dll OUT.dll HEADER.h MAP.txt");
            return 2;
        }
        var resolver = new DefaultAssemblyResolver();
        resolver.AddSearchDirectory(Path.GetDirectoryName(Path.GetFullPath(args[0])));
        AssemblyDefinition assembly = AssemblyDefinition.ReadAssembly(
            args[0], new ReaderParameters { AssemblyResolver = resolver });
        ModuleDefinition module = assembly.MainModule;
        MethodDefinition hit = AddCoverageType(module);
        var map = new List<string>();
        foreach (TypeDefinition type in module.GetTypes().ToList())
        {
            if (type == hit.DeclaringType) continue;
            foreach (MethodDefinition method in type.Methods)
                if (method.HasBody) InstrumentMethod(method, hit, map);
        }
        assembly.Write(args[1]);
        File.WriteAllText(args[2],
                          "// Made by fuzz/engine/Instrument.cs: the engine's basic blocks.\n" +
                              "#pragma once\n#include <cstddef>\n" +
                              "inline constexpr size_t kEngineBlocks = " + Math.Max(1, map.Count) +
                              ";\n");
        File.WriteAllLines(args[3], map);
        Console.WriteLine("instrumented " + map.Count + " blocks");
        return 0;
    }

    // internal static class FuzzCoverage { public static IntPtr Counters; static void Hit(int) }
    private static MethodDefinition AddCoverageType(ModuleDefinition module)
    {
        var type = new TypeDefinition("Cantorel", "FuzzCoverage",
                                      TypeAttributes.NotPublic | TypeAttributes.Abstract |
                                          TypeAttributes.Sealed | TypeAttributes.BeforeFieldInit,
                                      module.TypeSystem.Object);
        var counters = new FieldDefinition(
            "Counters", FieldAttributes.Public | FieldAttributes.Static, module.TypeSystem.IntPtr);
        type.Fields.Add(counters);
        var hit = new MethodDefinition(
            "Hit", MethodAttributes.Assembly | MethodAttributes.Static | MethodAttributes.HideBySig,
            module.TypeSystem.Void);
        hit.Parameters.Add(
            new ParameterDefinition("block", ParameterAttributes.None, module.TypeSystem.Int32));
        type.Methods.Add(hit);
        hit.ImplAttributes |=
            (MethodImplAttributes)0x0100;  // AggressiveInlining: a bump is a few instructions
        ILProcessor il = hit.Body.GetILProcessor();
        Instruction done = il.Create(OpCodes.Ret);
        // if (Counters != 0) ((byte*)Counters)[block]++;
        il.Emit(OpCodes.Ldsfld, counters);
        il.Emit(OpCodes.Brfalse, done);
        il.Emit(OpCodes.Ldsfld, counters);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Dup);
        il.Emit(OpCodes.Ldind_U1);
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stind_I1);
        il.Append(done);
        module.Types.Add(type);
        return hit;
    }

    private static void InstrumentMethod(MethodDefinition method, MethodDefinition hit,
                                         List<string> map)
    {
        MethodBody body = method.Body;
        body.SimplifyMacros();  // long branches: the added code must not put a target out of reach
        var leaders = new HashSet<Instruction>();
        if (body.Instructions.Count > 0) leaders.Add(body.Instructions[0]);
        foreach (Instruction i in body.Instructions)
        {
            var target = i.Operand as Instruction;
            if (target != null) leaders.Add(target);
            var targets = i.Operand as Instruction[];
            if (targets != null)
                foreach (Instruction t in targets) leaders.Add(t);
            FlowControl flow = i.OpCode.FlowControl;
            if ((flow == FlowControl.Cond_Branch) && i.Next != null) leaders.Add(i.Next);
        }
        foreach (ExceptionHandler h in body.ExceptionHandlers)
        {
            leaders.Add(h.TryStart);
            leaders.Add(h.HandlerStart);
            if (h.FilterStart != null) leaders.Add(h.FilterStart);
            if (h.HandlerEnd != null) leaders.Add(h.HandlerEnd);
        }
        ILProcessor il = body.GetILProcessor();
        foreach (Instruction leader in body.Instructions.Where(leaders.Contains).ToList())
        {
            int id = map.Count;
            map.Add(method.FullName + " IL_" + leader.Offset.ToString("x4"));
            Instruction first = il.Create(OpCodes.Ldc_I4, id);
            il.InsertBefore(leader, first);
            il.InsertBefore(leader, il.Create(OpCodes.Call, hit));
            Retarget(body, leader, first);
        }
        body.OptimizeMacros();
    }

    // Whatever pointed at the block's old first instruction now points at the
    // counter bump before it: branches, switch tables and handler bounds.
    private static void Retarget(MethodBody body, Instruction from, Instruction to)
    {
        foreach (Instruction i in body.Instructions)
        {
            if (i.Operand == from && i != to) i.Operand = to;
            var targets = i.Operand as Instruction[];
            if (targets != null)
                for (int k = 0; k < targets.Length; k++)
                    if (targets[k] == from) targets[k] = to;
        }
        foreach (ExceptionHandler h in body.ExceptionHandlers)
        {
            if (h.TryStart == from) h.TryStart = to;
            if (h.TryEnd == from) h.TryEnd = to;
            if (h.HandlerStart == from) h.HandlerStart = to;
            if (h.HandlerEnd == from) h.HandlerEnd = to;
            if (h.FilterStart == from) h.FilterStart = to;
        }
    }
}
